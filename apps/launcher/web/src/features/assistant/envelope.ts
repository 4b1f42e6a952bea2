// The one check every Bridge reply passes: any body becomes one normalised record.
import type { ZodType } from "zod";

export interface ApiError {
  code: string;
  message: string;
}

export interface ApiResponse<T = unknown> {
  success: boolean;
  data?: T;
  error?: ApiError;
}

export const NETWORK_ERROR_MESSAGE = "Can't reach the Bridge";

/** Said instead where the health check finds a Bridge running: the window's policy keeps the page from it. */
export const BRIDGE_NOT_SHOWN_MESSAGE = "The Bridge is running, but its settings cannot be shown in this window.";

/** A failed request's text as the page shows it: a running Bridge is never called unreachable. */
export function bridgeErrorText(message: string, bridgeRunning: boolean): string {
  return bridgeRunning && message === NETWORK_ERROR_MESSAGE ? BRIDGE_NOT_SHOWN_MESSAGE : message;
}

interface Envelope {
  success: boolean;
  data?: unknown;
  error?: { code?: unknown; message: string };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function asEnvelope(body: unknown): Envelope | null {
  if (!isRecord(body) || typeof body.success !== "boolean") return null;
  if ("error" in body) {
    // An error member must be a record with a text message; null is not accepted.
    const e = body.error;
    if (!isRecord(e) || typeof e.message !== "string") return null;
  }
  return body as unknown as Envelope;
}

export interface BridgeEnvelope {
  networkErr(): ApiResponse<never>;
  malformedErr(reason: string): ApiResponse<never>;
  toApiResponse<T = unknown>(body: unknown, shape?: ZodType): ApiResponse<T>;
}

export function createBridgeEnvelope(): BridgeEnvelope {
  const networkErr = (): ApiResponse<never> => ({
    success: false,
    error: { code: "NETWORK_ERROR", message: NETWORK_ERROR_MESSAGE },
  });
  const malformedErr = (reason: string): ApiResponse<never> => ({
    success: false,
    error: { code: "MALFORMED_RESPONSE", message: `The Bridge returned an unexpected response (${reason})` },
  });
  function toApiResponse<T = unknown>(body: unknown, shape?: ZodType): ApiResponse<T> {
    const envelope = asEnvelope(body);
    if (!envelope) return malformedErr("body is not a { success, data, error } envelope");
    const hasData = envelope.data !== undefined && envelope.data !== null;
    // A failed reply's data is never checked; the checked data is returned as received.
    if (shape && envelope.success && hasData && !shape.safeParse(envelope.data).success) {
      return malformedErr("payload does not match the expected shape");
    }
    const out: ApiResponse<T> = { success: envelope.success };
    if (hasData) out.data = envelope.data as T;
    if (envelope.error) {
      const code = typeof envelope.error.code === "string" ? envelope.error.code : "UNKNOWN_ERROR";
      out.error = { code, message: envelope.error.message };
    }
    return out;
  }
  return { networkErr, malformedErr, toApiResponse };
}

export const { networkErr, malformedErr, toApiResponse } = createBridgeEnvelope();

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export interface BridgeRequest {
  method: "GET" | "POST" | "PUT" | "DELETE";
  path: string;
  body?: unknown;
  headers?: Record<string, string>;
  shape?: ZodType;
  /** Abort the request after this many milliseconds (no limit when absent). */
  timeoutMs?: number;
}

/**
 * Sends one request to a Bridge and reads its reply. Never throws: a failed,
 * refused or aborted request is NETWORK_ERROR, a body that is not JSON or not an
 * envelope is MALFORMED_RESPONSE. The HTTP status is not looked at.
 */
export async function bridgeRequest<T>(
  resolveBase: () => string | Promise<string>,
  fetchImpl: FetchLike | undefined,
  req: BridgeRequest,
): Promise<ApiResponse<T>> {
  let response: Response;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    let base = await resolveBase();
    if (base.endsWith("/")) base = base.slice(0, -1);
    const headers: Record<string, string> = { ...(req.headers ?? {}) };
    const init: RequestInit = { method: req.method, headers };
    if (req.body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(req.body);
    }
    if (req.timeoutMs !== undefined && typeof AbortController !== "undefined") {
      const controller = new AbortController();
      init.signal = controller.signal;
      timer = setTimeout(() => controller.abort(), req.timeoutMs);
    }
    const doFetch = fetchImpl ?? ((input: string, i?: RequestInit) => globalThis.fetch(input, i));
    response = await doFetch(base + req.path, init);
  } catch {
    if (timer) clearTimeout(timer);
    return networkErr();
  }
  let parsed: unknown;
  try {
    const text = await response.text();
    try {
      parsed = JSON.parse(text);
    } catch {
      return malformedErr(`HTTP ${response.status} body is not JSON`);
    }
  } catch {
    // The body itself could not be read (aborted or cut off mid-way).
    return networkErr();
  } finally {
    if (timer) clearTimeout(timer);
  }
  return toApiResponse<T>(parsed, req.shape);
}
