// Agent runs and journeys as the products' Bridges report them, and the rules
// that turn them into what the activity page shows. Free of React.
import { z } from "zod";
import { PRODUCTS, type Product } from "@corvane/app-runtime";
import type { DotStatus, BadgeVariant } from "@corvane/design-system";
import { bridgeRequest, type ApiResponse, type FetchLike } from "../assistant";

const nonEmpty = z.string().min(1);

const runRecordSchema = z.looseObject({
  runId: nonEmpty,
  product: nonEmpty,
  state: nonEmpty,
  startedAt: nonEmpty,
  completedAt: z.string().nullable().optional(),
  stepCount: z.number().int().min(0),
  pauseReason: z.string().nullable().optional(),
});

export const runListSchema = z.looseObject({
  runs: z.array(runRecordSchema),
  retentionLimit: z.number().int().min(0),
});

export const journeyListSchema = z.looseObject({
  journeys: z.array(
    z.looseObject({
      id: nonEmpty,
      journeyId: nonEmpty,
      title: nonEmpty,
      version: z.number().int().min(1),
      summary: z.string(),
      segments: z.array(z.looseObject({ product: nonEmpty, playbookId: nonEmpty, playbookTitle: nonEmpty })).min(1),
      handoffs: z.array(
        z.looseObject({ fromProduct: nonEmpty, toProduct: nonEmpty, artifactKind: nonEmpty, deeplinkTemplate: nonEmpty }),
      ),
    }),
  ),
});

export interface AgentRunRecord {
  runId: string;
  product: string;
  state: string;
  startedAt: string;
  completedAt?: string;
  stepCount: number;
  pauseReason?: string;
}

export interface JourneySegment {
  product: string;
  playbookId: string;
  playbookTitle: string;
}

export interface JourneyHandoff {
  fromProduct: string;
  toProduct: string;
  artifactKind: string;
  deeplinkTemplate: string;
}

export interface JourneyRecord {
  id: string;
  journeyId: string;
  title: string;
  version: number;
  summary: string;
  segments: JourneySegment[];
  handoffs: JourneyHandoff[];
}

const str = (v: unknown): string => (typeof v === "string" ? v : String(v ?? ""));
const optStr = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

export function normaliseRun(raw: Record<string, unknown>): AgentRunRecord {
  const run: AgentRunRecord = {
    runId: str(raw.runId),
    product: str(raw.product),
    state: str(raw.state),
    startedAt: str(raw.startedAt),
    stepCount: typeof raw.stepCount === "number" ? raw.stepCount : 0,
  };
  const completedAt = optStr(raw.completedAt);
  if (completedAt !== undefined) run.completedAt = completedAt;
  const pauseReason = optStr(raw.pauseReason);
  if (pauseReason !== undefined) run.pauseReason = pauseReason;
  return run;
}

export function normaliseJourney(raw: Record<string, unknown>): JourneyRecord {
  const list = (v: unknown) => (Array.isArray(v) ? (v as Record<string, unknown>[]) : []);
  return {
    id: str(raw.id),
    journeyId: str(raw.journeyId),
    title: str(raw.title),
    version: typeof raw.version === "number" ? raw.version : 1,
    summary: optStr(raw.summary) ?? "",
    segments: list(raw.segments).map((s) => ({
      product: str(s.product),
      playbookId: str(s.playbookId),
      playbookTitle: str(s.playbookTitle),
    })),
    handoffs: list(raw.handoffs).map((h) => ({
      fromProduct: str(h.fromProduct),
      toProduct: str(h.toProduct),
      artifactKind: str(h.artifactKind),
      deeplinkTemplate: str(h.deeplinkTemplate),
    })),
  };
}

export interface RunList {
  runs: AgentRunRecord[];
  retentionLimit: number | null;
}

export const BRIDGE_TIMEOUT_MS = 4000;

export interface SupervisionClientOptions {
  resolveBridgeBase: () => string | Promise<string>;
  fetchImpl?: FetchLike;
  timeoutMs?: number;
}

export function createRunSupervisionClient(options: SupervisionClientOptions) {
  const timeoutMs = options.timeoutMs ?? BRIDGE_TIMEOUT_MS;
  return {
    async listRuns(): Promise<ApiResponse<RunList>> {
      const reply = await bridgeRequest<{ runs: Record<string, unknown>[]; retentionLimit: number }>(
        options.resolveBridgeBase,
        options.fetchImpl,
        { method: "GET", path: "/api/ai/agent-runs", shape: runListSchema, timeoutMs },
      );
      if (!reply.success || !reply.data) return reply as ApiResponse<never>;
      return { ...reply, data: { runs: reply.data.runs.map(normaliseRun), retentionLimit: reply.data.retentionLimit } };
    },
    stopRun(runId: string): Promise<ApiResponse<unknown>> {
      return bridgeRequest(options.resolveBridgeBase, options.fetchImpl, {
        method: "POST",
        path: `/api/ai/agent-runs/${encodeURIComponent(runId)}/stop`,
        shape: runRecordSchema,
        timeoutMs,
      });
    },
  };
}

export function createJourneyClient(options: SupervisionClientOptions) {
  const timeoutMs = options.timeoutMs ?? BRIDGE_TIMEOUT_MS;
  return {
    async listJourneys(): Promise<ApiResponse<JourneyRecord[]>> {
      const reply = await bridgeRequest<{ journeys: Record<string, unknown>[] }>(
        options.resolveBridgeBase,
        options.fetchImpl,
        { method: "GET", path: "/api/ai/journeys", shape: journeyListSchema, timeoutMs },
      );
      if (!reply.success || !reply.data) return reply as ApiResponse<never>;
      return { ...reply, data: reply.data.journeys.map(normaliseJourney) };
    },
  };
}

export type RunClient = ReturnType<typeof createRunSupervisionClient>;
export type JourneyClient = ReturnType<typeof createJourneyClient>;

export interface BridgeClients {
  runs(port: number): RunClient;
  journeys(port: number): JourneyClient;
}

/** One run client and one journey client per port, made on first use and kept. */
export function createBridgeClients(fetchImpl?: FetchLike): BridgeClients {
  const runs = new Map<number, RunClient>();
  const journeys = new Map<number, JourneyClient>();
  const base = (port: number) => () => `http://localhost:${port}`;
  return {
    runs(port) {
      let c = runs.get(port);
      if (!c) runs.set(port, (c = createRunSupervisionClient({ resolveBridgeBase: base(port), fetchImpl })));
      return c;
    },
    journeys(port) {
      let c = journeys.get(port);
      if (!c) journeys.set(port, (c = createJourneyClient({ resolveBridgeBase: base(port), fetchImpl })));
      return c;
    },
  };
}

// ---- run states ----------------------------------------------------------------

export interface RunStateInfo {
  label: string;
  variant: BadgeVariant;
  dot: DotStatus;
  pulse: boolean;
  terminal: boolean;
}

const row = (label: string, variant: BadgeVariant, dot: DotStatus, pulse: boolean, terminal: boolean): RunStateInfo => ({
  label,
  variant,
  dot,
  pulse,
  terminal,
});

export const RUN_STATE_TABLE: Readonly<Record<string, RunStateInfo>> = Object.freeze({
  running: row("Running", "info", "healthy", true, false),
  paused: row("Paused", "warning", "degraded", false, false),
  reviewrequired: row("Review required", "warning", "degraded", false, true),
  success: row("Success", "success", "healthy", false, true),
  maxiterations: row("Max iterations", "warning", "down", false, true),
  timeout: row("Timeout", "warning", "down", false, true),
  verificationfailed: row("Verification failed", "danger", "down", false, true),
  failed: row("Failed", "danger", "down", false, true),
  error: row("Error", "danger", "down", false, true),
  cancelled: row("Cancelled", "neutral", "unknown", false, true),
  canceled: row("Cancelled", "neutral", "unknown", false, true),
});

export function normaliseState(state: string): string {
  return state.trim().toLowerCase().replace(/[\s_-]/g, "");
}

export function runStateInfo(state: string): RunStateInfo {
  const key = normaliseState(state);
  return Object.prototype.hasOwnProperty.call(RUN_STATE_TABLE, key)
    ? RUN_STATE_TABLE[key]!
    : row(state, "neutral", "unknown", false, true);
}

// ---- polling and merging -------------------------------------------------------

/**
 * "unreadable": the health check (asked of the core) finds the Bridge running, but the page's own
 * request to it failed: the window's policy keeps the pages from the Bridges. It is not offline.
 */
export type BridgeStatus = "no-bridge" | "offline" | "unreadable" | "online";

export interface RunRow extends AgentRunRecord {
  /** The catalogue key of the Bridge that reported the run. */
  productKey: string;
}

export interface RunsState {
  rows: RunRow[];
  status: Record<string, BridgeStatus>;
  retentionLimit: number | null;
  loading: boolean;
}

export type HealthLike = Record<string, string | undefined>;

export function askableProducts(health: HealthLike, products: readonly Product[] = PRODUCTS): Product[] {
  return products.filter((p) => p.bridgePort != null && health[p.key] !== "unreachable");
}

interface ProductPoll {
  status: BridgeStatus;
  list?: RunList;
}

/** One poll: every product in parallel; unreachable ones are never asked. */
export async function pollRuns(
  health: HealthLike,
  clients: BridgeClients,
  products: readonly Product[] = PRODUCTS,
): Promise<Omit<RunsState, "loading">> {
  const polls = await Promise.all(
    products.map(async (p): Promise<ProductPoll> => {
      if (p.bridgePort == null) return { status: "no-bridge" };
      if (health[p.key] === "unreachable") return { status: "offline" };
      try {
        const reply = await clients.runs(p.bridgePort).listRuns();
        if (!reply.success || !reply.data) return { status: "unreadable" };
        return { status: "online", list: reply.data };
      } catch {
        return { status: "unreadable" };
      }
    }),
  );
  return mergeRuns(products, polls);
}

export function mergeRuns(products: readonly Product[], polls: readonly ProductPoll[]): Omit<RunsState, "loading"> {
  const rows: RunRow[] = [];
  const status: Record<string, BridgeStatus> = {};
  let retentionLimit: number | null = null;
  products.forEach((p, i) => {
    const poll = polls[i]!;
    status[p.key] = poll.status;
    if (!poll.list) return;
    if (retentionLimit === null && typeof poll.list.retentionLimit === "number") retentionLimit = poll.list.retentionLimit;
    for (const run of poll.list.runs) rows.push({ ...run, productKey: p.key });
  });
  // Array.prototype.sort is stable: equal times keep catalogue and Bridge order.
  rows.sort((a, b) => newestFirst(a.startedAt, b.startedAt));
  return { rows, status, retentionLimit };
}

/** The first askable Bridge that answers with journeys gives them; null when none does. */
export async function loadJourneys(
  health: HealthLike,
  clients: BridgeClients,
  products: readonly Product[] = PRODUCTS,
): Promise<JourneyRecord[] | null> {
  for (const p of askableProducts(health, products)) {
    try {
      const reply = await clients.journeys(p.bridgePort!).listJourneys();
      if (reply.success && reply.data) return reply.data;
    } catch {
      // fall through to the next Bridge
    }
  }
  return null;
}

// ---- display rules --------------------------------------------------------------

// ---- times ------------------------------------------------------------------------

// An ISO 8601 date-time: date, the letter T, hours and minutes, optional seconds
// and fraction, and an optional zone (Z, or an offset with or without a colon).
const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(?:([Zz])|([+-])(\d{2}):?(\d{2}))?$/;

/**
 * The instant a run time names, in milliseconds since the epoch, or null when
 * the text is not such a date-time. A time without a zone is read as UTC, the
 * zone the Bridges report in.
 */
export function parseInstant(text: string): number | null {
  const m = DATE_TIME.exec(text);
  if (!m) return null;
  const n = (i: number) => Number(m[i] ?? 0);
  const [year, month, day, hour, minute, second] = [n(1), n(2), n(3), n(4), n(5), n(6)];
  const millis = m[7] ? Number(`0.${m[7]}`) * 1000 : 0;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return null;
  const date = new Date(0);
  // Not Date.UTC, which reads the years 0 to 99 as 1900 to 1999.
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, 0);
  // A day past the month's end (31 February) rolls over: such a date does not exist.
  if (date.getUTCDate() !== day) return null;
  const local = date.getTime();
  let offset = 0;
  if (m[9]) {
    const [oh, om] = [n(10), n(11)];
    if (oh > 23 || om > 59) return null;
    offset = (m[9] === "-" ? -1 : 1) * (oh * 60 + om) * 60_000;
  }
  return local - offset + millis;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** "2026-03-01T14:05:09+02:00" -> "2026-03-01 12:05 UTC"; a text that is not a date-time is shown as received. */
export function formatRunTime(text: string): string {
  const at = parseInstant(text);
  if (at === null) return text;
  const d = new Date(at);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())} UTC`;
}

/** Orders two run times by their instants, or as texts when either is not a date-time. */
export function compareTimes(a: string, b: string): number {
  const x = parseInstant(a);
  const y = parseInstant(b);
  if (x !== null && y !== null) return x - y;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Newest first by instant; times that are not date-times come after, newest text first. */
function newestFirst(a: string, b: string): number {
  const x = parseInstant(a);
  const y = parseInstant(b);
  if (x !== null && y !== null) return y - x;
  if (x !== null) return -1;
  if (y !== null) return 1;
  return a < b ? 1 : a > b ? -1 : 0;
}

export type HandoffReadiness = "not-installed" | "update-available" | "ready" | "unknown";

export function handoffReadiness(installation: string | undefined, update: string | undefined): HandoffReadiness {
  if (installation === "not-installed" || update === "not-installed") return "not-installed";
  if (update === "update-available") return "update-available";
  if (installation === "installed" && update === "up-to-date") return "ready";
  return "unknown";
}

export const PRODUCT_SCHEME_ALLOWLIST: readonly string[] = Object.freeze([
  "corvane-brisel",
  "corvane-drume",
  "corvane-sorrin",
  "corvane-kessary",
  "corvane-vantre",
]);

export function productScheme(key: string): string {
  const scheme = `corvane-${key}`;
  if (!PRODUCT_SCHEME_ALLOWLIST.includes(scheme)) throw new Error(`Non-allowlisted product scheme: ${scheme}`);
  return scheme;
}

export function runUrl(productKey: string, runId: string): string {
  return `${productScheme(productKey)}://runs/${encodeURIComponent(runId)}`;
}

// ---- journey progress ------------------------------------------------------------

export type SegmentProgress = "completed" | "running" | "review-required" | "not-started";

export interface JourneyProgress {
  segments: SegmentProgress[];
  /** Index of the first segment not completed; null when all are. */
  nextPending: number | null;
}

export function journeyProgress(journey: JourneyRecord, rows: readonly RunRow[]): JourneyProgress {
  let cursor: string | null = null;
  let stopped = false;
  const segments: SegmentProgress[] = journey.segments.map((segment) => {
    if (stopped) return "not-started";
    const product = segment.product.toLowerCase();
    const runs = rows.filter((r) => r.productKey === product && (cursor === null || compareTimes(r.startedAt, cursor) >= 0));
    const successes = runs.filter((r) => normaliseState(r.state) === "success");
    if (successes.length > 0) {
      let latest: string | null = null;
      for (const r of successes) {
        const end = r.completedAt ?? r.startedAt;
        if (latest === null || compareTimes(end, latest) > 0) latest = end;
      }
      cursor = latest;
      return "completed";
    }
    stopped = true;
    const states = runs.map((r) => normaliseState(r.state));
    if (states.some((s) => s === "running" || s === "paused")) return "running";
    if (states.includes("reviewrequired")) return "review-required";
    return "not-started";
  });
  const next = segments.findIndex((s) => s !== "completed");
  return { segments, nextPending: next < 0 ? null : next };
}

export const SEGMENT_DISPLAY: Readonly<Record<SegmentProgress, { label: string; variant: BadgeVariant; dot: DotStatus; pulse: boolean }>> =
  Object.freeze({
    completed: { label: "Completed", variant: "success", dot: "healthy", pulse: false },
    running: { label: "Running", variant: "info", dot: "healthy", pulse: true },
    "review-required": { label: "Review required", variant: "warning", dot: "degraded", pulse: false },
    "not-started": { label: "Not started", variant: "neutral", dot: "unknown", pulse: false },
  });

/** The URL the open button of a pending segment opens. */
export function segmentOpenUrl(journey: JourneyRecord, index: number, productKey: string): string {
  const scheme = `${productScheme(productKey)}://`;
  if (index === 0) return scheme;
  const template = journey.handoffs[index - 1]?.deeplinkTemplate;
  if (template && template.startsWith(scheme) && !/[{}]/.test(template)) return template;
  return scheme;
}
