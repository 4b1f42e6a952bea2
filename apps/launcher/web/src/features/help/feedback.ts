import { FEEDBACK_BASE_URL, FEEDBACK_PUBLISHABLE_KEY } from "./feedback-settings";

export type FeedbackCategory = "bug" | "feature" | "question" | "other";

export interface FeedbackDiagnostics {
  appName: string;
  appVersion?: string;
  os?: "macos" | "windows" | "linux";
  route: string;
}

export interface FeedbackSubmission {
  category: FeedbackCategory;
  message: string;
  email?: string;
  diagnostics: FeedbackDiagnostics;
  includeScreenshot: boolean;
  includeLogs: boolean;
}

/** `final`: sending again cannot succeed (no feedback service in this build), so no retry is offered. */
export type FeedbackResult = { ok: true; issueUrl?: string } | { ok: false; error?: string; final?: boolean };

export const HELP_FEEDBACK_MIN_MESSAGE_LENGTH = 10;
export const FEEDBACK_PATH = "/functions/v1/issue-forward";

export const FEEDBACK_NOT_CONFIGURED = "Feedback isn't configured for this build. Please email us instead.";
export const FEEDBACK_UNREACHABLE = "Couldn't reach the feedback service. Check your connection and try again.";
export const FEEDBACK_TOO_MANY = "Too many submissions. Please try again later.";
export const FEEDBACK_FAILED = "Couldn't submit feedback. Please try again later.";

export interface FeedbackServiceConfig {
  baseUrl?: string;
  publishableKey?: string;
  fetch?: typeof fetch;
}

/** True when the trimmed message is long enough to send. */
export function feedbackMessageLongEnough(message: string): boolean {
  return message.trim().length >= HELP_FEEDBACK_MIN_MESSAGE_LENGTH;
}

/** Sends one submission to the feedback service; never throws. */
export async function submitFeedback(
  submission: FeedbackSubmission,
  installId: string,
  config: FeedbackServiceConfig = {},
): Promise<FeedbackResult> {
  const base = config.baseUrl ?? FEEDBACK_BASE_URL;
  const key = config.publishableKey ?? FEEDBACK_PUBLISHABLE_KEY;
  const doFetch = config.fetch ?? globalThis.fetch.bind(globalThis);
  if (!base) return { ok: false, error: FEEDBACK_NOT_CONFIGURED, final: true };

  const url = (base.endsWith("/") ? base.slice(0, -1) : base) + FEEDBACK_PATH;
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (key) {
    headers.apikey = key;
    headers.Authorization = `Bearer ${key}`;
  }
  const { diagnostics } = submission;
  const body: Record<string, unknown> = {
    category: submission.category,
    message: submission.message,
    ...(submission.email ? { email: submission.email } : {}),
    app: diagnostics.appName,
    appVersion: diagnostics.appVersion ?? "unknown",
    os: diagnostics.os ?? "unknown",
    route: diagnostics.route,
    installId,
    diagnostics: { includeScreenshot: submission.includeScreenshot, includeLogs: submission.includeLogs },
  };

  let response: Response;
  try {
    response = await doFetch(url, { method: "POST", headers, body: JSON.stringify(body) });
  } catch {
    return { ok: false, error: FEEDBACK_UNREACHABLE };
  }
  if (response.status === 429) return { ok: false, error: FEEDBACK_TOO_MANY };
  if (!response.ok) return { ok: false, error: FEEDBACK_FAILED };
  try {
    const reply = (await response.json()) as { issueUrl?: unknown } | null;
    if (reply && typeof reply.issueUrl === "string" && reply.issueUrl) return { ok: true, issueUrl: reply.issueUrl };
  } catch {
    // unreadable body: same answer as a missing address
  }
  return { ok: false, error: FEEDBACK_FAILED };
}

/** An issue address the form may offer as a link: https only. */
export function followableIssueUrl(address: string | undefined): string | null {
  if (!address) return null;
  try {
    const url = new URL(address);
    return url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}
