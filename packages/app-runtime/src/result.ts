export type ErrorCode = "network" | "rate_limited" | "server";

export interface CommandError {
  code: ErrorCode;
  message: string;
  details?: unknown;
}

export type Result<T> = { ok: true; value: T } | { ok: false; error: CommandError };

export function ok<T>(value: T): Result<T> {
  return { ok: true, value };
}

export function err<T = never>(code: ErrorCode, message: string, details?: unknown): Result<T> {
  const error: CommandError = { code, message };
  if (details !== undefined) error.details = details;
  return { ok: false, error };
}

export const MISSING_SHELL_MESSAGE = "The launcher's command bridge is unavailable in this runtime.";

const RATE_LIMIT = /rate.?limit/i;

/** A rejection as text: a text unchanged, an error's message, anything else converted. */
export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason !== null && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string") {
    return (reason as { message: string }).message;
  }
  try {
    return String(reason);
  } catch {
    return Object.prototype.toString.call(reason);
  }
}

export function classifyRejection(text: string): ErrorCode {
  return RATE_LIMIT.test(text) ? "rate_limited" : "server";
}
