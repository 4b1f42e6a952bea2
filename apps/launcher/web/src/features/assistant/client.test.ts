import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { z } from "zod";
import { bridgeRequest, toApiResponse } from "./envelope";
import { createAISettingsClient } from "./client";
import { createBridgeConnectionResolver } from "./connection";
import { mayAttachBearer } from "./bearer";
import { stoppedRunsMessage, useAISettings, useBridgeCall } from "./hooks";
import { adminStatusSchema, effectiveSettingsSchema, topologyVerdictSchema } from "./schemas";

const MALFORMED_ENVELOPE = "The Bridge returned an unexpected response (body is not a { success, data, error } envelope)";
const MALFORMED_SHAPE = "The Bridge returned an unexpected response (payload does not match the expected shape)";
const shape = z.looseObject({ n: z.number() });

describe("toApiResponse", () => {
  it.each([
    ["data null passes any shape and is absent", { success: true, data: null }, shape, { success: true }],
    ["data missing", { success: true }, shape, { success: true }],
    ["extra keys ignored", { success: true, data: { n: 1 }, extra: 1 }, shape, { success: true, data: { n: 1 } }],
    [
      "a failure with data that does not fit stays that failure",
      { success: false, data: { n: "x" }, error: { code: "E", message: "m" } },
      shape,
      { success: false, data: { n: "x" }, error: { code: "E", message: "m" } },
    ],
    ["error without code", { success: false, error: { message: "m" } }, undefined, { success: false, error: { code: "UNKNOWN_ERROR", message: "m" } }],
    ["error null is not an envelope", { success: false, error: null }, undefined, { success: false, error: { code: "MALFORMED_RESPONSE", message: MALFORMED_ENVELOPE } }],
    ["error without message", { success: false, error: { code: "X" } }, undefined, { success: false, error: { code: "MALFORMED_RESPONSE", message: MALFORMED_ENVELOPE } }],
    ["success not boolean", { success: "true" }, undefined, { success: false, error: { code: "MALFORMED_RESPONSE", message: MALFORMED_ENVELOPE } }],
    ["an array", [], undefined, { success: false, error: { code: "MALFORMED_RESPONSE", message: MALFORMED_ENVELOPE } }],
    ["data off its shape", { success: true, data: { n: "1" } }, shape, { success: false, error: { code: "MALFORMED_RESPONSE", message: MALFORMED_SHAPE } }],
  ])("%s", (_name, body, s, expected) => {
    expect(toApiResponse(body, s)).toEqual(expected);
  });

  it("returns the checked data as received, not a copy", () => {
    const data = { featureEnabled: false, managementMode: "standalone", enrolled: false, unknownKey: { deep: true } };
    expect(toApiResponse({ success: true, data }, adminStatusSchema).data).toBe(data);
  });

  it("closed shapes refuse an extra key; open shapes accept it", () => {
    const verdict = {
      schemaVersion: "1.0",
      capabilityId: "x",
      admitted: true,
      band: "guided",
      topology: "C1",
      reasons: [{ code: "ok-code", message: "fine", remedy: null }],
      evidence: {
        configuredTopology: "C0",
        effectiveTopology: "C1",
        aiEnabled: true,
        provider: {
          providerId: "local", source: "probe", completionHealthy: true, chatCompletion: true, structuredOutput: true,
          nativeToolCalling: false, multiStep: false, isStale: false, multiStepCanaryRequired: 1,
          observedAt: "2026-01-02T03:04:05+02:00",
        },
        resources: {
          memoryPressure: "nominal", thermalPressure: "nominal", batteryPolicy: "ac-power",
          hardwareAcceleration: "available", observedAt: "2026-01-02T03:04:05Z", evidenceSource: "probe",
        },
        capturedAt: "2026-01-02T03:04:05Z",
      },
    };
    expect(topologyVerdictSchema.safeParse(verdict).success).toBe(true);
    expect(topologyVerdictSchema.safeParse({ ...verdict, extra: 1 }).success).toBe(false);
    const withDeepExtra = structuredClone(verdict);
    (withDeepExtra.evidence.resources as Record<string, unknown>).gpu = "x";
    expect(toApiResponse({ success: true, data: withDeepExtra }, topologyVerdictSchema).error?.message).toBe(MALFORMED_SHAPE);
    const settings = { ...effective("r1"), vendorField: [1, 2] };
    expect(toApiResponse({ success: true, data: settings }, effectiveSettingsSchema).data).toBe(settings);
  });
});

function reply(body: unknown, status = 200, contentType = "application/json") {
  return new Response(typeof body === "string" ? body : JSON.stringify(body), { status, headers: { "content-type": contentType } });
}

function effective(revision: string) {
  return { contractVersion: 1, revision, resolvedAt: "now", settings: [], providers: [], actions: [], policy: { present: false, invalid: false } };
}

describe("the request path", () => {
  it("an HTML 404 page is a non-JSON malformed reply with its status", async () => {
    const res = await bridgeRequest(() => "http://b", async () => reply("<html>Not found</html>", 404, "text/html"), { method: "GET", path: "/x" });
    expect(res).toEqual({ success: false, error: { code: "MALFORMED_RESPONSE", message: "The Bridge returned an unexpected response (HTTP 404 body is not JSON)" } });
  });

  it("a refused request or a failing address lookup is NETWORK_ERROR", async () => {
    const expected = { success: false, error: { code: "NETWORK_ERROR", message: "Can't reach the Bridge" } };
    expect(await bridgeRequest(() => "http://b", () => Promise.reject(new TypeError("Failed to fetch")), { method: "GET", path: "/" })).toEqual(expected);
    expect(await bridgeRequest(() => Promise.reject(new Error("no")), async () => reply({ success: true }), { method: "GET", path: "/" })).toEqual(expected);
  });

  it("an error reply with a conflict status is read as an envelope", async () => {
    const res = await bridgeRequest(() => "http://b/", async () => reply({ success: false, error: { code: "SETTINGS_REVISION_CONFLICT", message: "changed" } }, 409), { method: "PUT", path: "/p", body: {} });
    expect(res.error).toEqual({ code: "SETTINGS_REVISION_CONFLICT", message: "changed" });
  });
});

function recordingClient(body: unknown = { success: true, data: null }, base = "http://localhost:5000/") {
  const seen: { url: string; method?: string; headers: Record<string, string>; body?: unknown }[] = [];
  const fetchImpl = vi.fn(async (url: string, init?: RequestInit) => {
    seen.push({ url, method: init?.method, headers: { ...(init?.headers as Record<string, string>) }, body: init?.body ? JSON.parse(String(init.body)) : undefined });
    return reply(typeof body === "function" ? (body as (u: string) => unknown)(url) : body);
  });
  return { client: createAISettingsClient({ resolveBridgeBase: () => base, fetchImpl }), seen };
}

describe("createAISettingsClient", () => {
  it("sends every operation with its method, path and body", async () => {
    const { client, seen } = recordingClient();
    await client.getEffective();
    await client.configureProvider({ provider: "openai", apiKey: "k", expectedRevision: "r1" });
    await client.removeCredential("a/b c", "r1");
    await client.testConnection("a/b c");
    await client.testCapability("openrouter", "r2");
    await client.revealTarget("azure");
    await client.setAutonomy("advisory", "");
    await client.setCapabilityOverride(true, "r3");
    await client.setOperations({ maxSteps: 3 }, "r4");
    await client.configureHostedInference({ model: "m" }, "r5");
    await client.stopAllRuns();
    await client.exportSupportBundle();
    await client.getAdminStatus();
    await client.syncAdmin();
    await client.disconnectAdmin();
    await client.getCapabilities();
    await client.evaluateTopology({ capabilityId: "x", any: [1] });
    const base = "http://localhost:5000";
    expect(seen.map((s) => [s.method, s.url.slice(base.length), s.body])).toEqual([
      ["GET", "/api/ai/settings/effective", undefined],
      ["PUT", "/api/ai/config", { provider: "openai", apiKey: "k", expectedRevision: "r1" }],
      ["DELETE", "/api/ai/config/providers/a%2Fb%20c/credential?expectedRevision=r1", undefined],
      ["POST", "/api/ai/config/providers/a%2Fb%20c/test-connection", undefined],
      ["POST", "/api/ai/config/probe", { provider: "openrouter", expectedRevision: "r2" }],
      ["POST", "/api/ai/config/providers/azure/target/reveal", { acknowledgePrivateTarget: true }],
      ["PUT", "/api/ai/config/autonomy", { maxAutonomy: "advisory", expectedRevision: "" }],
      ["PUT", "/api/ai/config/agent-override", { enabled: true, expectedRevision: "r3" }],
      ["PUT", "/api/ai/config/operations", { maxSteps: 3, expectedRevision: "r4" }],
      ["PUT", "/api/ai/settings/hosted-inference", { model: "m", expectedRevision: "r5" }],
      ["POST", "/api/ai/agent-runs/stop-all", undefined],
      ["POST", "/api/ai/settings/support-bundle", undefined],
      ["GET", "/api/ai/admin/status", undefined],
      ["POST", "/api/ai/admin/sync", undefined],
      ["DELETE", "/api/ai/admin/enrollment", undefined],
      ["GET", "/api/ai/capabilities", undefined],
      ["POST", "/api/ai/topology/verdict", { capabilityId: "x", any: [1] }],
    ]);
    // The Content-Type header goes only with a body.
    expect(seen[0]!.headers["Content-Type"]).toBeUndefined();
    expect(seen[1]!.headers["Content-Type"]).toBe("application/json");
  });

  it("attaches the access token only where the channel protects it", async () => {
    const plain = recordingClient({ success: true, data: [] });
    await plain.client.listAdminOrganizations("tok");
    await plain.client.enrollAdmin("t1", "Desk", "tok");
    expect(plain.seen.map((s) => s.headers.Authorization)).toEqual([undefined, undefined]);
    expect(plain.seen[1]!.body).toEqual({ tenantId: "t1", displayName: "Desk" });

    const tls = recordingClient({ success: true, data: [] }, "https://bridge.example");
    await tls.client.listAdminOrganizations("tok");
    expect(tls.seen[0]!.headers.Authorization).toBe("Bearer tok");

    expect(mayAttachBearer("http://localhost:5000", true)).toBe(true);
    expect(mayAttachBearer("http://localhost:5000", false)).toBe(false);
    expect(mayAttachBearer("not a url", true)).toBe(false);
  });
});

describe("address lookup", () => {
  it.each([
    ["an empty apiBase", { mode: "x", apiBase: "" }, "http://localhost:5000"],
    ["a rejected call", new Error("Command get_bridge_connection not found"), "http://localhost:5000"],
    ["an answer", { mode: "hosted", apiBase: "http://localhost:7000" }, "http://localhost:7000"],
  ])("%s", async (_n, answer, base) => {
    const invoke = vi.fn(async () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    window.__CORVANE__ = { invoke };
    const r = createBridgeConnectionResolver({ defaultSidecarBase: "http://localhost:5000" });
    const [a, b] = await Promise.all([r.resolveBridgeBase(), r.resolveBridgeBase()]);
    expect([a, b]).toEqual([base, base]);
    await r.resolveBridgeBase();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("get_bridge_connection", {});
  });
});

describe("stoppedRunsMessage", () => {
  it.each([
    [{ stoppedRuns: 1 }, "1 background run stopped."],
    [{ stoppedRuns: 0 }, "0 background runs stopped."],
    [{ stoppedRuns: 2 }, "2 background runs stopped."],
    [{}, "0 background runs stopped."],
    [undefined, "0 background runs stopped."],
  ])("%j", (data, text) => expect(stoppedRunsMessage(data)).toBe(text));
});

describe("useBridgeCall", () => {
  it("lets only the newest run change the state and keeps data over a failure", async () => {
    const resolvers: ((v: unknown) => void)[] = [];
    const call = vi.fn(() => new Promise<any>((r) => resolvers.push(r)));
    const { result } = renderHook(() => useBridgeCall(call));
    expect(result.current).toMatchObject({ data: null, loading: true, error: null });
    await act(async () => resolvers[0]!({ success: true, data: "first" }));
    expect(result.current.data).toBe("first");
    let second!: Promise<void>;
    let third!: Promise<void>;
    act(() => {
      second = result.current.refetch();
      third = result.current.refetch();
    });
    await act(async () => {
      resolvers[2]!({ success: false });
      await third;
    });
    await act(async () => {
      resolvers[1]!({ success: true, data: "stale" });
      await second;
    });
    expect(result.current).toMatchObject({ data: "first", loading: false, error: { code: "UNKNOWN_ERROR", message: "Bridge request failed" } });
  });

  it("a throwing call becomes UNEXPECTED_ERROR", async () => {
    const throwing = async (): Promise<never> => {
      throw new Error("x");
    };
    const { result } = renderHook(() => useBridgeCall(throwing));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.error).toEqual({ code: "UNEXPECTED_ERROR", message: "Bridge request failed unexpectedly" });
  });
});

describe("useAISettings", () => {
  it("before any settings: configure sends no revision, autonomy sends an empty one", async () => {
    const { client, seen } = recordingClient((url: string) =>
      url.endsWith("/effective") ? { success: false, error: { message: "down" } } : { success: true },
    );
    const { result } = renderHook(() => useAISettings(client));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.error).toBe("down");
    await act(async () => {
      await result.current.configureProvider({ provider: "local" });
      await result.current.setAutonomy("advisory");
    });
    expect(seen[1]!.body).toEqual({ provider: "local" });
    expect(seen[2]!.body).toEqual({ maxAutonomy: "advisory", expectedRevision: "" });
  });

  it("a revision conflict reads the settings again before the result returns", async () => {
    let revision = "r1";
    const { client, seen } = recordingClient((url: string) => {
      if (url.endsWith("/effective")) return { success: true, data: effective(revision) };
      revision = "r2";
      return { success: false, error: { code: "SETTINGS_REVISION_CONFLICT", message: "Settings changed." } };
    });
    const { result } = renderHook(() => useAISettings(client));
    await waitFor(() => expect(result.current.settings?.revision).toBe("r1"));
    let out: unknown;
    await act(async () => {
      out = await result.current.setOperations({ maxSteps: 3 });
    });
    expect(out).toEqual({ success: false, message: "Settings changed." });
    expect(seen.map((s) => s.url.split("/api/ai/")[1])).toEqual(["settings/effective", "config/operations", "settings/effective"]);
    expect(seen[1]!.body).toEqual({ maxSteps: 3, expectedRevision: "r1" });
    expect(result.current.settings?.revision).toBe("r2");
  });

  it("messages: reveal carries the endpoint, a bundle-less success is a failure", async () => {
    const { client } = recordingClient((url: string) => {
      if (url.endsWith("/reveal")) return { success: true, data: { endpoint: "https://gpu.internal:8443/v1" } };
      if (url.endsWith("/support-bundle")) return { success: true, data: null };
      if (url.endsWith("/stop-all")) return { success: true, data: { stoppedRuns: 1 } };
      return { success: true, data: effective("r1") };
    });
    const { result } = renderHook(() => useAISettings(client));
    await waitFor(() => expect(result.current.loading).toBe(false));
    await act(async () => {
      expect(await result.current.revealTarget("azure")).toEqual({ success: true, message: "Private target revealed for editing.", value: "https://gpu.internal:8443/v1" });
      expect(await result.current.exportSupportBundle()).toEqual({ result: { success: false, message: "The support bundle could not be prepared." } });
      expect(await result.current.stopAllRuns()).toEqual({ success: true, message: "1 background run stopped." });
    });
  });
});
