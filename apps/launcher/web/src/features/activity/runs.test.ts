import { afterEach, describe, expect, it, vi } from "vitest";
import { PRODUCTS } from "@corvane/app-runtime";
import {
  createBridgeClients,
  createRunSupervisionClient,
  formatRunTime,
  handoffReadiness,
  journeyProgress,
  loadJourneys,
  mergeRuns,
  parseInstant,
  pollRuns,
  productScheme,
  runStateInfo,
  runUrl,
  segmentOpenUrl,
  type JourneyRecord,
  type RunRow,
} from "./runs";

const allUp = { kessary: "healthy", sorrin: "healthy", brisel: "healthy", drume: "healthy" };
const allDown = { kessary: "unreachable", sorrin: "unreachable", brisel: "unreachable", drume: "unreachable" };

function json(body: unknown, status = 200) {
  return new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
}

function run(runId: string, startedAt: string, state = "running", extra: Record<string, unknown> = {}) {
  return { runId, product: "whatever", state, startedAt, stepCount: 1, ...extra };
}

/** A fetch that answers per port from a table; a missing port refuses the connection. */
function portFetch(table: Record<number, (path: string) => unknown>) {
  return vi.fn(async (url: string) => {
    const u = new URL(url);
    const answer = table[Number(u.port)];
    if (!answer) throw new TypeError("Failed to fetch");
    return json(answer(u.pathname));
  });
}

describe("RUN_STATE_TABLE", () => {
  it.each([
    ["running", "Running", "info", false],
    ["PAUSED", "Paused", "warning", false],
    ["Review_Required", "Review required", "warning", true],
    ["review required", "Review required", "warning", true],
    ["max-iterations", "Max iterations", "warning", true],
    ["Verification Failed", "Verification failed", "danger", true],
    ["canceled", "Cancelled", "neutral", true],
    [" success ", "Success", "success", true],
    ["Calibrating", "Calibrating", "neutral", true],
  ])("%j reads %s", (state, label, variant, terminal) => {
    expect(runStateInfo(state)).toMatchObject({ label, variant, terminal });
  });
  it("only running pulses", () => {
    expect(runStateInfo("running").pulse).toBe(true);
    expect(runStateInfo("paused").pulse).toBe(false);
  });
});

describe("polling", () => {
  it("merges newest first; equal times keep catalogue order, then the Bridge's order", async () => {
    const same = "2026-03-01T10:00:00Z";
    const fetchImpl = portFetch({
      5103: () => ({ success: true, data: { runs: [run("k1", same), run("k2", same)], retentionLimit: 25 } }),
      5100: () => ({ success: true, data: { runs: [run("s1", same), run("s-new", "2026-03-02T00:00:00Z")], retentionLimit: 50 } }),
      5101: () => ({ success: true, data: { runs: [run("b1", same)], retentionLimit: 10 } }),
      5102: () => ({ success: true, data: { runs: [run("d1", "2026-02-01T00:00:00Z")], retentionLimit: 1 } }),
    });
    const merged = await pollRuns(allUp, createBridgeClients(fetchImpl));
    expect(merged.rows.map((r) => `${r.productKey}:${r.runId}`)).toEqual([
      "sorrin:s-new",
      "kessary:k1",
      "kessary:k2",
      "sorrin:s1",
      "brisel:b1",
      "drume:d1",
    ]);
    // The row carries the Bridge's catalogue key, not the run's own product field.
    expect(merged.rows[0]!.product).toBe("whatever");
    expect(merged.retentionLimit).toBe(25);
    expect(merged.status).toEqual({ kessary: "online", sorrin: "online", brisel: "online", drume: "online" });
  });

  it("with every Bridge down no request is sent and every product is offline", async () => {
    const fetchImpl = vi.fn();
    const merged = await pollRuns(allDown, createBridgeClients(fetchImpl));
    expect(fetchImpl).not.toHaveBeenCalled();
    expect(Object.values(merged.status)).toEqual(["offline", "offline", "offline", "offline"]);
    expect(await loadJourneys(allDown, createBridgeClients(fetchImpl))).toBeNull();
    expect(fetchImpl).not.toHaveBeenCalled();
  });

  // The health check found these Bridges running: a list the page could not read does not make them offline.
  it("a malformed or failed list makes only that product unreadable, never offline", async () => {
    const fetchImpl = portFetch({
      5103: () => ({ success: true, data: { runs: [{ runId: "" }], retentionLimit: 1 } }),
      5100: () => ({ success: false, error: { message: "busy" } }),
      5101: () => ({ success: true, data: { runs: [], retentionLimit: 3 } }),
    });
    const merged = await pollRuns(allUp, createBridgeClients(fetchImpl));
    expect(merged.status).toEqual({ kessary: "unreadable", sorrin: "unreadable", brisel: "online", drume: "unreadable" });
    expect(merged.retentionLimit).toBe(3);
  });

  afterEach(() => vi.useRealTimers());

  it("a Bridge that does not answer within 4 seconds is aborted and its runs are unreadable", async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const fetchImpl = vi.fn(
      (_url: string, init?: RequestInit) =>
        new Promise<Response>((_, reject) => {
          signal = init?.signal ?? undefined;
          signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
        }),
    );
    const client = createRunSupervisionClient({ resolveBridgeBase: () => "http://localhost:5101", fetchImpl });
    const pending = client.listRuns();
    await vi.advanceTimersByTimeAsync(3999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toEqual({ success: false, error: { code: "NETWORK_ERROR", message: "Can't reach the Bridge" } });

    const poll = pollRuns({ ...allDown, brisel: "healthy" }, createBridgeClients(fetchImpl));
    await vi.advanceTimersByTimeAsync(4000);
    expect((await poll).status.brisel).toBe("unreadable");
  });

  it("stop encodes the run id and sends no body", async () => {
    const fetchImpl = vi.fn(async (_url: string, _init?: RequestInit) => json({ success: true, data: run("a/b c", "t", "cancelled") }));
    const client = createRunSupervisionClient({ resolveBridgeBase: () => "http://localhost:5100", fetchImpl });
    expect((await client.stopRun("a/b c")).success).toBe(true);
    expect(fetchImpl.mock.calls[0]![0]).toBe("http://localhost:5100/api/ai/agent-runs/a%2Fb%20c/stop");
    expect(fetchImpl.mock.calls[0]![1]).toMatchObject({ method: "POST" });
    expect(fetchImpl.mock.calls[0]![1]!.body).toBeUndefined();
  });

  it("journeys come from the first Bridge that answers, in catalogue order", async () => {
    const journey = (id: string) => ({
      id, journeyId: id, title: "T", version: 2, summary: "S",
      segments: [{ product: "sorrin", playbookId: "p", playbookTitle: "P" }], handoffs: [],
    });
    const fetchImpl = portFetch({
      5100: () => ({ success: true, data: { journeys: [journey("from-sorrin")] } }),
      5101: () => ({ success: true, data: { journeys: [journey("from-brisel")] } }),
    });
    const found = await loadJourneys(allUp, createBridgeClients(fetchImpl));
    expect(found?.map((j) => j.id)).toEqual(["from-sorrin"]);
    // Kessary (5103) was asked first and refused; Brisel was never asked.
    expect(fetchImpl.mock.calls.map((c) => new URL(c[0] as string).port)).toEqual(["5103", "5100"]);
  });
});

describe("times", () => {
  it.each([
    ["2026-03-01T14:05:09Z", Date.UTC(2026, 2, 1, 14, 5, 9)],
    ["2026-03-01T14:05:09+02:00", Date.UTC(2026, 2, 1, 12, 5, 9)],
    ["2026-03-01T01:05:09-0230", Date.UTC(2026, 2, 1, 3, 35, 9)],
    ["2026-03-01T14:05:09.25Z", Date.UTC(2026, 2, 1, 14, 5, 9, 250)],
    ["2026-03-01T14:05", Date.UTC(2026, 2, 1, 14, 5)],
    ["2026-02-31T10:00:00Z", null],
    ["2026-13-01T10:00:00Z", null],
    ["2026-03-01T24:00:00Z", null],
    ["2026-03-01T10:00:00+25:00", null],
    ["2026-03-01 10:00:00Z", null],
    ["2026-03-01", null],
    ["yesterday", null],
  ])("%s is the instant %s", (text, at) => expect(parseInstant(text)).toBe(at));

  it("a year below 100 stays that year", () => {
    expect(new Date(parseInstant("0050-01-01T00:00:00Z")!).getUTCFullYear()).toBe(50);
  });

  it.each([
    ["2026-03-01T14:05:09+02:00", "2026-03-01 12:05 UTC"],
    ["2026-03-01T23:30:00-01:00", "2026-03-02 00:30 UTC"],
    ["2026-03-01T14:05:09.123Z", "2026-03-01 14:05 UTC"],
    ["yesterday", "yesterday"],
    ["2026-03-01", "2026-03-01"],
  ])("%s is shown as %s", (text, shown) => expect(formatRunTime(text)).toBe(shown));

  it("runs are sorted by their instants, newest first; texts that are not times come last, in text order", () => {
    const product = PRODUCTS.find((p) => p.key === "kessary")!;
    const list = {
      runs: [
        run("plus-two", "2026-03-02T09:15:00+02:00"), // 07:15 UTC
        run("utc", "2026-03-02T08:00:00Z"),
        run("later-text", "b-not-a-time"),
        run("minus-one", "2026-03-02T07:30:00-01:00"), // 08:30 UTC
        run("earlier-text", "a-not-a-time"),
      ].map((r) => ({ ...r, stepCount: 1 })),
      retentionLimit: 1,
    };
    const merged = mergeRuns([product], [{ status: "online", list }]);
    expect(merged.rows.map((r) => r.runId)).toEqual(["minus-one", "utc", "plus-two", "later-text", "earlier-text"]);
  });
});

describe("display rules", () => {

  it.each([
    ["not-installed", "up-to-date", "not-installed"],
    ["installed", "not-installed", "not-installed"],
    ["installed", "update-available", "update-available"],
    ["installed", "up-to-date", "ready"],
    ["installed", undefined, "unknown"],
    ["unknown", "up-to-date", "unknown"],
  ])("readiness of %s / %s is %s", (inst, upd, r) => expect(handoffReadiness(inst, upd)).toBe(r));

  it("opens runs only through the product scheme allow-list", () => {
    expect(runUrl("brisel", "r/1 x")).toBe("corvane-brisel://runs/r%2F1%20x");
    expect(productScheme("vantre")).toBe("corvane-vantre");
    expect(() => runUrl("evil", "1")).toThrow("Non-allowlisted product scheme: corvane-evil");
  });
});

describe("journey progress", () => {
  const journey: JourneyRecord = {
    id: "j", journeyId: "j", title: "T", version: 1, summary: "",
    segments: [
      { product: "Sorrin", playbookId: "a", playbookTitle: "A" },
      { product: "brisel", playbookId: "b", playbookTitle: "B" },
      { product: "drume", playbookId: "c", playbookTitle: "C" },
    ],
    handoffs: [
      { fromProduct: "sorrin", toProduct: "brisel", artifactKind: "report", deeplinkTemplate: "corvane-brisel://import/report" },
      { fromProduct: "brisel", toProduct: "drume", artifactKind: "cohort", deeplinkTemplate: "corvane-drume://import/{artifactId}" },
    ],
  };
  const row = (productKey: string, state: string, startedAt: string, completedAt?: string): RunRow => ({
    productKey, runId: `${productKey}-${startedAt}`, product: productKey, state, startedAt, stepCount: 1,
    ...(completedAt ? { completedAt } : {}),
  });

  it("completed then running after the success ended; later segments not started", () => {
    const rows = [row("sorrin", "Success", "2026-01-01T10:00", "2026-01-01T11:00"), row("brisel", "running", "2026-01-01T12:00")];
    expect(journeyProgress(journey, rows)).toEqual({ segments: ["completed", "running", "not-started"], nextPending: 1 });
  });

  it("a run started before the cursor does not count for the next segment", () => {
    const rows = [row("sorrin", "success", "2026-01-01T10:00", "2026-01-01T11:00"), row("brisel", "success", "2026-01-01T10:30", "2026-01-01T10:45")];
    expect(journeyProgress(journey, rows).segments).toEqual(["completed", "not-started", "not-started"]);
  });

  it("the cursor compares instants: a run started after the success ended counts, whatever its offset", () => {
    // The success ended at 10:00 UTC (12:00 at +02:00); the Brisel run started at 11:00 UTC.
    const rows = [row("sorrin", "success", "2026-01-01T09:00:00Z", "2026-01-01T12:00:00+02:00"), row("brisel", "running", "2026-01-01T11:00:00Z")];
    expect(journeyProgress(journey, rows).segments).toEqual(["completed", "running", "not-started"]);
    // And one that started before the end, though its text sorts after it, does not.
    const before = [row("sorrin", "success", "2026-01-01T09:00:00Z", "2026-01-01T10:00:00Z"), row("brisel", "running", "2026-01-01T11:30:00+02:00")];
    expect(journeyProgress(journey, before).segments).toEqual(["completed", "not-started", "not-started"]);
  });

  it("review required, and all completed", () => {
    expect(journeyProgress(journey, [row("sorrin", "review_required", "t")]).segments[0]).toBe("review-required");
    const done = [row("sorrin", "success", "1"), row("brisel", "success", "2"), row("drume", "success", "3")];
    expect(journeyProgress(journey, done)).toEqual({ segments: ["completed", "completed", "completed"], nextPending: null });
  });

  it("opens the handoff template only when it is the product's scheme and holds no brace", () => {
    expect(segmentOpenUrl(journey, 0, "sorrin")).toBe("corvane-sorrin://");
    expect(segmentOpenUrl(journey, 1, "brisel")).toBe("corvane-brisel://import/report");
    expect(segmentOpenUrl(journey, 2, "drume")).toBe("corvane-drume://");
  });
});

it("the catalogue ports are the ones polled", () => {
  expect(PRODUCTS.map((p) => p.bridgePort)).toEqual([5103, 5100, 5101, 5102]);
});
