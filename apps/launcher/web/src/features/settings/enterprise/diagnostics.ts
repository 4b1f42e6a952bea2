import { installedVersionOf, PRODUCTS, type InstallationState, type ProxyConfig } from "@corvane/app-runtime";
import type { UpdateStatus } from "../external";

export interface DiagnosticsProduct {
  key: string;
  name: string;
  version: string;
  installation: InstallationState;
  update: UpdateStatus["kind"];
  bridgePort: number | null;
  reachable: boolean;
}

export interface DiagnosticsPayload {
  generatedAt: string;
  /** The program's version, as the status bar shows it; absent when the page cannot learn it. */
  launcher: { version?: string };
  online: boolean;
  proxy: ProxyConfig | null;
  products: DiagnosticsProduct[];
}

export interface DiagnosticsInputs {
  now: Date;
  /** The program's version (getAppVersion). */
  appVersion: string | undefined;
  online: boolean;
  proxy: ProxyConfig | null;
  installation: Readonly<Record<string, InstallationState>>;
  updates: Readonly<Record<string, UpdateStatus>>;
  /** The versions the launcher installed, by product key (the update map's). */
  installedVersions: Readonly<Record<string, string>>;
  /** Whether each product's own Bridge port answered, by product key. */
  reachable: Readonly<Record<string, boolean>>;
}

/** The support bundle's content: versions, states and the stored proxy; never a token or key. */
export function buildDiagnosticsPayload(inputs: DiagnosticsInputs): DiagnosticsPayload {
  return {
    generatedAt: inputs.now.toISOString(),
    launcher: inputs.appVersion ? { version: inputs.appVersion } : {},
    online: inputs.online,
    proxy: inputs.proxy ? { scheme: inputs.proxy.scheme, host: inputs.proxy.host, port: inputs.proxy.port } : null,
    products: PRODUCTS.map((p) => ({
      key: p.key,
      name: p.name,
      version: installedVersionOf(p, inputs.installedVersions),
      installation: inputs.installation[p.key] ?? "unknown",
      update: inputs.updates[p.key]?.kind ?? "unknown",
      bridgePort: p.bridgePort,
      reachable: inputs.reachable[p.key] === true,
    })),
  };
}

/**
 * Which products' own Bridge ports answered the last Bridges poll; a product
 * whose port has not been probed yet, or has none, is not reachable.
 */
export function reachableByOwnPort(health: Readonly<Record<string, string>>): Record<string, boolean> {
  return Object.fromEntries(PRODUCTS.map((p) => [p.key, p.bridgePort != null && health[p.key] === "healthy"]));
}
