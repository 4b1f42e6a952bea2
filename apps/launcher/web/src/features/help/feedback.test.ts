import { describe, expect, it, vi } from "vitest";
import {
  FEEDBACK_FAILED,
  FEEDBACK_NOT_CONFIGURED,
  FEEDBACK_TOO_MANY,
  FEEDBACK_UNREACHABLE,
  feedbackMessageLongEnough,
  followableIssueUrl,
  submitFeedback,
  type FeedbackSubmission,
} from "./feedback";
import { detectOs } from "./diagnostics";

const submission: FeedbackSubmission = {
  category: "question",
  message: "The grid is empty",
  diagnostics: { appName: "Corvane", route: "/settings" },
  includeScreenshot: true,
  includeLogs: false,
};

const reply = (status: number, body: unknown) =>
  new Response(typeof body === "string" ? body : JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

describe("submitFeedback", () => {
  it.each([
    ["no base address", { baseUrl: "" }, undefined, { ok: false, error: FEEDBACK_NOT_CONFIGURED, final: true }],
    ["a fetch that throws", {}, () => Promise.reject(new TypeError("Failed to fetch")), { ok: false, error: FEEDBACK_UNREACHABLE }],
    ["429", {}, () => Promise.resolve(reply(429, { issueUrl: "https://x" })), { ok: false, error: FEEDBACK_TOO_MANY }],
    ["500", {}, () => Promise.resolve(reply(500, { issueUrl: "https://x" })), { ok: false, error: FEEDBACK_FAILED }],
    ["an unreadable body", {}, () => Promise.resolve(reply(200, "not json")), { ok: false, error: FEEDBACK_FAILED }],
    ["a body without issueUrl", {}, () => Promise.resolve(reply(200, { id: 7 })), { ok: false, error: FEEDBACK_FAILED }],
    ["success", {}, () => Promise.resolve(reply(201, { issueUrl: "https://issues.test/7" })), { ok: true, issueUrl: "https://issues.test/7" }],
  ] as const)("%s", async (_name, config, impl, expected) => {
    const fetch = vi.fn(impl ?? (() => Promise.reject(new Error("not called"))));
    const result = await submitFeedback(submission, "install-1", { baseUrl: "https://feedback.test", ...config, fetch: fetch as typeof globalThis.fetch });
    expect(result).toEqual(expected);
    if (!impl) expect(fetch).not.toHaveBeenCalled();
  });

  it("posts the record under the base without its trailing slash, with the key headers", async () => {
    const fetch = vi.fn().mockResolvedValue(reply(200, { issueUrl: "https://issues.test/1" }));
    await submitFeedback({ ...submission, email: "a@b.test" }, "install-1", { baseUrl: "https://feedback.test/", publishableKey: "pk", fetch });
    expect(fetch).toHaveBeenCalledOnce();
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe("https://feedback.test/functions/v1/issue-forward");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json", apikey: "pk", Authorization: "Bearer pk" });
    expect(JSON.parse(init.body)).toEqual({
      category: "question",
      message: "The grid is empty",
      email: "a@b.test",
      app: "Corvane",
      appVersion: "unknown",
      os: "unknown",
      route: "/settings",
      installId: "install-1",
      diagnostics: { includeScreenshot: true, includeLogs: false },
    });
  });

  it("sends no key headers and no email when neither is set", async () => {
    const fetch = vi.fn().mockResolvedValue(reply(200, { issueUrl: "https://issues.test/1" }));
    await submitFeedback(submission, "i", { baseUrl: "https://feedback.test", publishableKey: "", fetch });
    const [, init] = fetch.mock.calls[0]!;
    expect(init.headers).toEqual({ "Content-Type": "application/json" });
    expect("email" in JSON.parse(init.body)).toBe(false);
  });

  it("the shipped build has no base address", async () => {
    expect(await submitFeedback(submission, "i")).toEqual({ ok: false, error: FEEDBACK_NOT_CONFIGURED, final: true });
  });
});

describe("the message length rule", () => {
  it.each([
    ["123456789", false],
    ["123456789   ", false],
    ["  123456789\n\t", false],
    ["1234567890", true],
    ["  1234567890  ", true],
    ["a b c d e ", false],
  ])("%j long enough: %s", (message, ok) => {
    expect(feedbackMessageLongEnough(message)).toBe(ok);
  });
});

describe("issue links and the operating system", () => {
  it.each([
    ["https://issues.test/7", "https://issues.test/7"],
    ["http://issues.test/7", null],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["not a url", null],
    [undefined, null],
  ])("%s is followed as %s", (address, expected) => {
    expect(followableIssueUrl(address)).toBe(expected);
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", true, "linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", true, "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", true, "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64)", false, undefined],
  ])("%s inside the shell %s: %s", (ua, inside, os) => {
    expect(detectOs(ua, inside)).toBe(os);
  });
});
