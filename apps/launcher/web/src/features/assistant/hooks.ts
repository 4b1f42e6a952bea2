import { useCallback, useEffect, useRef, useState } from "react";
import type { ApiError, ApiResponse } from "./envelope";
import type { AISettingsClient, ConfigureProviderInput } from "./client";
import type { EffectiveSettings, MutationResult } from "./schemas";

export interface BridgeCallState<T> {
  data: T | null;
  loading: boolean;
  error: ApiError | null;
  refetch: () => Promise<void>;
}

/** Runs a Bridge call at mount and on demand; only the newest run changes the state. */
export function useBridgeCall<T>(call: () => Promise<ApiResponse<T>>): BridgeCallState<T> {
  const [data, setData] = useState<T | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<ApiError | null>(null);
  const counter = useRef(0);
  const alive = useRef(true);

  const run = useCallback(async () => {
    const mine = ++counter.current;
    setLoading(true);
    setError(null);
    let reply: ApiResponse<T>;
    try {
      reply = await call();
    } catch {
      reply = { success: false, error: { code: "UNEXPECTED_ERROR", message: "Bridge request failed unexpectedly" } };
    }
    if (mine !== counter.current || !alive.current) return;
    if (reply.success) setData(reply.data ?? null);
    else setError(reply.error ?? { code: "UNKNOWN_ERROR", message: "Bridge request failed" });
    setLoading(false);
  }, [call]);

  useEffect(() => {
    alive.current = true;
    void run();
    return () => {
      alive.current = false;
    };
  }, [run]);

  return { data, loading, error, refetch: run };
}

const REFUSED = "The Bridge refused this settings change.";
export const REVISION_CONFLICT = "SETTINGS_REVISION_CONFLICT";

export function stoppedRunsMessage(data: unknown): string {
  const raw = data && typeof data === "object" ? (data as { stoppedRuns?: unknown }).stoppedRuns : undefined;
  const n = typeof raw === "number" && Number.isFinite(raw) ? raw : 0;
  return n === 1 ? "1 background run stopped." : `${n} background runs stopped.`;
}

export interface SupportBundleResult {
  result: MutationResult;
  bundle?: unknown;
}

export interface AISettingsState {
  settings: EffectiveSettings | null;
  loading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
  configureProvider: (input: Omit<ConfigureProviderInput, "expectedRevision">) => Promise<MutationResult>;
  removeCredential: (providerId: string) => Promise<MutationResult>;
  testConnection: (providerId: string) => Promise<MutationResult>;
  testCapability: (provider: string) => Promise<MutationResult>;
  revealTarget: (providerId: string) => Promise<MutationResult>;
  setAutonomy: (level: string) => Promise<MutationResult>;
  setCapabilityOverride: (enabled: boolean) => Promise<MutationResult>;
  setOperations: (fields: Record<string, unknown>) => Promise<MutationResult>;
  configureHostedInference: (fields: Record<string, unknown>) => Promise<MutationResult>;
  stopAllRuns: () => Promise<MutationResult>;
  exportSupportBundle: () => Promise<SupportBundleResult>;
}

export function useAISettings(client: AISettingsClient): AISettingsState {
  const getEffective = useCallback(() => client.getEffective(), [client]);
  const { data: settings, loading, error, refetch } = useBridgeCall<EffectiveSettings>(getEffective);
  // Read at call time, so an operation always names the revision on screen.
  const revisionRef = useRef("");
  revisionRef.current = settings && typeof settings.revision === "string" ? settings.revision : "";

  const convert = useCallback(
    async (
      reply: ApiResponse<unknown>,
      success: string,
      fallback: string,
      refetchOnConflict: boolean,
    ): Promise<MutationResult> => {
      if (reply.success) return { success: true, message: success };
      if (refetchOnConflict && reply.error?.code === REVISION_CONFLICT) await refetch();
      return { success: false, message: reply.error?.message ?? fallback };
    },
    [refetch],
  );

  const rev = () => revisionRef.current;

  return {
    settings,
    loading,
    error: error ? error.message : null,
    refresh: refetch,
    configureProvider: async (input) => {
      const r = rev();
      const body: ConfigureProviderInput = r ? { ...input, expectedRevision: r } : { ...input };
      return convert(await client.configureProvider(body), "Provider updated.", REFUSED, true);
    },
    setAutonomy: async (level) =>
      convert(await client.setAutonomy(level, rev()), "Maximum autonomy updated.", REFUSED, true),
    setCapabilityOverride: async (enabled) =>
      convert(await client.setCapabilityOverride(enabled, rev()), "Capability override updated.", REFUSED, true),
    removeCredential: async (id) =>
      convert(await client.removeCredential(id, rev()), "Credential removed.", REFUSED, true),
    testConnection: async (id) => convert(await client.testConnection(id), "Connection is ready.", REFUSED, false),
    testCapability: async (provider) =>
      convert(await client.testCapability(provider, rev()), "Capability evidence updated.", REFUSED, true),
    revealTarget: async (id) => {
      const reply = await client.revealTarget(id);
      if (reply.success) {
        const endpoint = reply.data && typeof reply.data === "object" ? reply.data.endpoint : undefined;
        const result: MutationResult = { success: true, message: "Private target revealed for editing." };
        if (typeof endpoint === "string") result.value = endpoint;
        return result;
      }
      return { success: false, message: reply.error?.message ?? "The Bridge refused to reveal this target." };
    },
    setOperations: async (fields) =>
      convert(await client.setOperations(fields, rev()), "Operations policy updated.", REFUSED, true),
    configureHostedInference: async (fields) =>
      convert(
        await client.configureHostedInference(fields, rev()),
        "Hosted inference settings updated.",
        REFUSED,
        true,
      ),
    stopAllRuns: async () => {
      const reply = await client.stopAllRuns();
      if (reply.success) return { success: true, message: stoppedRunsMessage(reply.data) };
      return { success: false, message: reply.error?.message ?? "Background runs could not be stopped." };
    },
    exportSupportBundle: async () => {
      const reply = await client.exportSupportBundle();
      if (reply.success && reply.data !== undefined) {
        return { result: { success: true, message: "Redacted support bundle prepared." }, bundle: reply.data };
      }
      return {
        result: { success: false, message: reply.error?.message ?? "The support bundle could not be prepared." },
      };
    },
  };
}
