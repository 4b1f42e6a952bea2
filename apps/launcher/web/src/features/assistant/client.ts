// The page side of the Bridge's assistant settings interface: nineteen
// operations, each answering an ApiResponse and never throwing.
import { bridgeRequest, type ApiResponse, type BridgeRequest, type FetchLike } from "./envelope";
import { mayAttachBearer } from "./bearer";
import { createBridgeConnectionResolver } from "./connection";
import {
  adminStatusSchema,
  capabilityCatalogSchema,
  effectiveSettingsSchema,
  organizationListSchema,
  topologyVerdictSchema,
  type AdminStatus,
  type EffectiveSettings,
  type Organization,
} from "./schemas";

export interface ConfigureProviderInput {
  provider: string;
  apiKey?: string;
  model?: string;
  endpoint?: string;
  locus?: string;
  deployment?: string;
  expectedRevision?: string;
}

export interface AISettingsClientOptions {
  resolveBridgeBase: () => string | Promise<string>;
  fetchImpl?: FetchLike;
  /** Whether the access token may go over plain HTTP (a test build setting). */
  allowBearerOverPlainHttp?: boolean;
}

const enc = encodeURIComponent;

export function createAISettingsClient(options: AISettingsClientOptions) {
  const { resolveBridgeBase, fetchImpl } = options;
  const send = <T>(req: BridgeRequest) => bridgeRequest<T>(resolveBridgeBase, fetchImpl, req);
  const bearer = async (accessToken: string): Promise<Record<string, string>> => {
    let base = "";
    try {
      base = await resolveBridgeBase();
    } catch {
      return {};
    }
    return accessToken && mayAttachBearer(base, options.allowBearerOverPlainHttp)
      ? { Authorization: `Bearer ${accessToken}` }
      : {};
  };

  return {
    getEffective: () =>
      send<EffectiveSettings>({ method: "GET", path: "/api/ai/settings/effective", shape: effectiveSettingsSchema }),
    getCapabilities: () => send({ method: "GET", path: "/api/ai/capabilities", shape: capabilityCatalogSchema }),
    evaluateTopology: (request: unknown) =>
      send({ method: "POST", path: "/api/ai/topology/verdict", body: request, shape: topologyVerdictSchema }),
    configureProvider: (input: ConfigureProviderInput) => {
      const body: Record<string, unknown> = { provider: input.provider };
      for (const k of ["apiKey", "model", "endpoint", "locus", "deployment", "expectedRevision"] as const) {
        if (input[k] !== undefined) body[k] = input[k];
      }
      return send({ method: "PUT", path: "/api/ai/config", body });
    },
    removeCredential: (providerId: string, revision: string) =>
      send({
        method: "DELETE",
        path: `/api/ai/config/providers/${enc(providerId)}/credential?expectedRevision=${enc(revision)}`,
      }),
    testConnection: (providerId: string) =>
      send({ method: "POST", path: `/api/ai/config/providers/${enc(providerId)}/test-connection` }),
    testCapability: (provider: string, revision: string) =>
      send({ method: "POST", path: "/api/ai/config/probe", body: { provider, expectedRevision: revision } }),
    revealTarget: (providerId: string) =>
      send<{ endpoint?: unknown }>({
        method: "POST",
        path: `/api/ai/config/providers/${enc(providerId)}/target/reveal`,
        body: { acknowledgePrivateTarget: true },
      }),
    setAutonomy: (level: string, revision: string) =>
      send({ method: "PUT", path: "/api/ai/config/autonomy", body: { maxAutonomy: level, expectedRevision: revision } }),
    setCapabilityOverride: (enabled: boolean, revision: string) =>
      send({ method: "PUT", path: "/api/ai/config/agent-override", body: { enabled, expectedRevision: revision } }),
    setOperations: (fields: Record<string, unknown>, revision: string) =>
      send<EffectiveSettings>({
        method: "PUT",
        path: "/api/ai/config/operations",
        body: { ...fields, expectedRevision: revision },
        shape: effectiveSettingsSchema,
      }),
    configureHostedInference: (fields: Record<string, unknown>, revision: string) =>
      send<EffectiveSettings>({
        method: "PUT",
        path: "/api/ai/settings/hosted-inference",
        body: { ...fields, expectedRevision: revision },
        shape: effectiveSettingsSchema,
      }),
    stopAllRuns: () => send<{ stoppedRuns?: unknown }>({ method: "POST", path: "/api/ai/agent-runs/stop-all" }),
    exportSupportBundle: () => send({ method: "POST", path: "/api/ai/settings/support-bundle" }),
    getAdminStatus: () => send<AdminStatus>({ method: "GET", path: "/api/ai/admin/status", shape: adminStatusSchema }),
    listAdminOrganizations: async (accessToken: string) =>
      send<Organization[]>({
        method: "GET",
        path: "/api/ai/admin/organizations",
        headers: await bearer(accessToken),
        shape: organizationListSchema,
      }),
    enrollAdmin: async (tenantId: string, displayName: string, accessToken: string) =>
      send<AdminStatus>({
        method: "POST",
        path: "/api/ai/admin/enrollment/start",
        body: { tenantId, displayName },
        headers: await bearer(accessToken),
        shape: adminStatusSchema,
      }),
    syncAdmin: () => send<AdminStatus>({ method: "POST", path: "/api/ai/admin/sync", shape: adminStatusSchema }),
    disconnectAdmin: () => send({ method: "DELETE", path: "/api/ai/admin/enrollment" }),
  };
}

export type AISettingsClient = ReturnType<typeof createAISettingsClient>;
export type { ApiResponse };

const connection = createBridgeConnectionResolver();

/** The one client instance of the pages. */
export const aiSettingsClient: AISettingsClient = createAISettingsClient({
  resolveBridgeBase: connection.resolveBridgeBase,
});
