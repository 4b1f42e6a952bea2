import { PRODUCTS, type InstallationState, type ProxyConfig } from "@corvane/app-runtime";
import { version as launcherVersion } from "../../../../package.json";
import { probePort } from "../bridges/bridge-poller";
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
  launcher: { version: string };
  online: boolean;
  proxy: ProxyConfig | null;
  products: DiagnosticsProduct[];
}

export interface DiagnosticsInputs {
  now: Date;
  online: boolean;
  proxy: ProxyConfig | null;
  installation: Readonly<Record<string, InstallationState>>;
  updates: Readonly<Record<string, UpdateStatus>>;
  /** Whether each product's own Bridge port answered, by product key. */
  reachable: Readonly<Record<string, boolean>>;
}

/** The support bundle's content: versions, states and the stored proxy; never a token or key. */
export function buildDiagnosticsPayload(inputs: DiagnosticsInputs): DiagnosticsPayload {
  return {
    generatedAt: inputs.now.toISOString(),
    launcher: { version: launcherVersion },
    online: inputs.online,
    proxy: inputs.proxy ? { scheme: inputs.proxy.scheme, host: inputs.proxy.host, port: inputs.proxy.port } : null,
    products: PRODUCTS.map((p) => ({
      key: p.key,
      name: p.name,
      version: p.version,
      installation: inputs.installation[p.key] ?? "unknown",
      update: inputs.updates[p.key]?.kind ?? "unknown",
      bridgePort: p.bridgePort,
      reachable: inputs.reachable[p.key] === true,
    })),
  };
}

/** Probes every product's own Bridge port; a product without one is not reachable. */
export async function ownPortReachability(probe: (port: number) => Promise<boolean> = probePort): Promise<Record<string, boolean>> {
  const answers = await Promise.all(PRODUCTS.map((p) => (p.bridgePort == null ? false : probe(p.bridgePort).catch(() => false))));
  return Object.fromEntries(PRODUCTS.map((p, i) => [p.key, answers[i] === true]));
}
