// Where the assistant settings Bridge lives. Asked of the native core once per
// page load; the core names no such command, so the default applies.
import { globalPageApi, internalPageApi } from "@corvane/app-runtime";

export interface BridgeConnection {
  mode: string;
  apiBase: string;
}

// A build-time override of the base; empty in this build, so the default applies.
declare const __CORVANE_BRIDGE_API_BASE__: string | undefined;
const BUILD_BASE = typeof __CORVANE_BRIDGE_API_BASE__ === "string" ? __CORVANE_BRIDGE_API_BASE__ : "";

export const DEFAULT_SIDECAR_BASE = BUILD_BASE || "http://localhost:5000";

export interface ConnectionResolverOptions {
  defaultSidecarBase?: string;
  command?: string;
}

async function askNative(command: string): Promise<unknown> {
  const invoke = globalPageApi()?.invoke ?? internalPageApi()?.invoke.bind(internalPageApi());
  if (typeof invoke !== "function") return null;
  try {
    return await invoke(command, {});
  } catch {
    return null;
  }
}

export function createBridgeConnectionResolver(options: ConnectionResolverOptions = {}) {
  const defaultBase = options.defaultSidecarBase ?? DEFAULT_SIDECAR_BASE;
  const command = options.command ?? "get_bridge_connection";
  let cached: BridgeConnection | null = null;
  let pending: Promise<BridgeConnection> | null = null;

  function resolveBridgeConnection(): Promise<BridgeConnection> {
    if (cached) return Promise.resolve(cached);
    if (pending) return pending;
    pending = askNative(command).then((answer) => {
      const a = answer as Partial<BridgeConnection> | null;
      const connection =
        a && typeof a === "object" && typeof a.apiBase === "string" && a.apiBase !== ""
          ? { mode: typeof a.mode === "string" ? a.mode : "sidecar", apiBase: a.apiBase }
          : { mode: "sidecar", apiBase: defaultBase };
      cached = connection;
      pending = null;
      return connection;
    });
    return pending;
  }

  return {
    resolveBridgeConnection,
    resolveBridgeBase: async () => (await resolveBridgeConnection()).apiBase,
  };
}
