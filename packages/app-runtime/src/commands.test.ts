import { describe, expect, it, vi } from "vitest";
import * as runtime from "./index";
import table from "./command-table.json";

type Invoke = (cmd: string, args?: unknown) => Promise<unknown>;

function installShell(invoke: Invoke, extra: Record<string, unknown> = {}) {
  const spy = vi.fn(invoke);
  window.__CORVANE__ = { invoke: spy, ...extra };
  return spy;
}

describe("command table", () => {
  it.each(table.commands.map((c) => [c.wrapper, c] as const))("%s sends its command with exactly its keys", async (_, entry) => {
    const invoke = installShell(async () => "answer");
    const wrapper = (runtime as unknown as Record<string, (...a: unknown[]) => Promise<runtime.Result<unknown>>>)[entry.wrapper];
    expect(typeof wrapper).toBe("function");
    const example = entry.example as Record<string, unknown>;
    const result = await wrapper!(...entry.args.map((k) => example[k]));
    expect(result.ok).toBe(true);
    expect(invoke).toHaveBeenCalledTimes(1);
    const [cmd, args] = invoke.mock.calls[0]!;
    expect(cmd).toBe(entry.command);
    expect(Object.keys(args as object).sort()).toEqual([...entry.args].sort());
    expect(args).toEqual(example);
  });

  it("covers every exported wrapper once", () => {
    const names = table.commands.map((c) => c.wrapper);
    expect(new Set(names).size).toBe(names.length);
    const commands = table.commands.map((c) => c.command);
    expect(new Set(commands).size).toBe(commands.length);
  });
});

describe("safeInvoke", () => {
  it("answers the missing-shell failure without calling anything", async () => {
    expect(await runtime.safeInvoke("get_session")).toEqual({
      ok: false,
      error: { code: "network", message: runtime.MISSING_SHELL_MESSAGE },
    });
    window.__CORVANE__ = {};
    expect(await runtime.isInstalled("x")).toMatchObject({ ok: false, error: { code: "network" } });
  });

  it("passes the resolved value through unchanged", async () => {
    installShell(async () => ({ reachable: true, port: 5101 }));
    expect(await runtime.corvaneHealthProbe(5101)).toEqual({ ok: true, value: { reachable: true, port: 5101 } });
    installShell(async () => null);
    expect(await runtime.verifyChecksum("/p", "ab")).toEqual({ ok: true, value: null });
  });

  it.each([
    ["rate-limited: try again in a moment", "rate_limited"],
    ["Rate limit exceeded", "rate_limited"],
    ["RATELIMIT", "rate_limited"],
    ["rate_limit", "rate_limited"],
    ["too many: rate  limit", "server"],
    ["rate--limited", "server"],
    ["checksum: mismatch", "server"],
    ["invalid args `port` for command `restart_bridge`: missing field", "server"],
  ])("classifies the rejection %j as %s, message unchanged", async (text, code) => {
    installShell(async () => {
      throw text;
    });
    expect(await runtime.safeInvoke("restart_bridge", { port: 1 })).toEqual({ ok: false, error: { code, message: text } });
  });

  it.each([
    [new Error("rate limited by core"), "rate limited by core", "rate_limited"],
    [{ message: "download: refused" }, "download: refused", "server"],
    [42, "42", "server"],
    [null, "null", "server"],
    [undefined, "undefined", "server"],
  ])("takes a non-text rejection %j as text", async (reason, message, code) => {
    installShell(() => Promise.reject(reason));
    expect(await runtime.safeInvoke("fetch_text")).toEqual({ ok: false, error: { code, message } });
  });
});

describe("result records", () => {
  it("err leaves details out unless given", () => {
    expect(runtime.err("server", "x")).toEqual({ ok: false, error: { code: "server", message: "x" } });
    expect("details" in (runtime.err("server", "x") as { error: object }).error).toBe(false);
    expect(runtime.err("network", "y", { a: 1 })).toEqual({ ok: false, error: { code: "network", message: "y", details: { a: 1 } } });
    expect(runtime.ok(3)).toEqual({ ok: true, value: 3 });
  });
});

describe("session wrappers", () => {
  it("getSession outside the shell: a failure, or signed out when asked", async () => {
    expect(await runtime.getSession()).toMatchObject({ ok: false, error: { code: "network", message: runtime.MISSING_SHELL_MESSAGE } });
    expect(await runtime.getSession({ missingShellMeansSignedOut: true })).toEqual({ ok: true, value: null });
  });

  it("getSession inside the shell calls the command even with the option", async () => {
    const invoke = installShell(async () => ({ user: { email: "a@b.c" } }));
    expect(await runtime.getSession({ missingShellMeansSignedOut: true })).toEqual({ ok: true, value: { user: { email: "a@b.c" } } });
    expect(invoke).toHaveBeenCalledWith("get_session", {});
  });

  it("startRelay without an argument sends redirectAfter as null", async () => {
    const invoke = installShell(async () => null);
    await runtime.startRelay();
    await runtime.startRelay("/settings");
    expect(invoke.mock.calls).toEqual([
      ["start_relay", { redirectAfter: null }],
      ["start_relay", { redirectAfter: "/settings" }],
    ]);
    expect(Object.prototype.hasOwnProperty.call(invoke.mock.calls[0]![1], "redirectAfter")).toBe(true);
  });
});

describe("openExternalUrl", () => {
  it("never reports a rate limit and answers no value on success", async () => {
    installShell(async () => {
      throw "rate-limited";
    });
    expect(await runtime.openExternalUrl("https://x")).toEqual({ ok: false, error: { code: "server", message: "rate-limited" } });
    installShell(async () => "ignored");
    expect(await runtime.openExternalUrl("https://x")).toEqual({ ok: true, value: undefined });
    delete window.__CORVANE__;
    expect(await runtime.openExternalUrl("https://x")).toMatchObject({ ok: false, error: { code: "network" } });
  });
});
