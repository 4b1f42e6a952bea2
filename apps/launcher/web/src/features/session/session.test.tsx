import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { MISSING_SHELL_MESSAGE, type ShellEvent } from "@corvane/app-runtime";
import { SignInScreen, useSession } from "./index";
import { listeningShell } from "./testShell";

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (r: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A scripted shell: each get_session call waits for the test to answer it. */
function scriptedShell() {
  const answers: Array<Deferred<unknown>> = [];
  const handlers: Array<(e: ShellEvent) => void> = [];
  const unlisten = vi.fn();
  let subscription = deferred<() => void>();
  const invoke = vi.fn((cmd: string) => {
    if (cmd !== "get_session") return Promise.resolve(null);
    const d = deferred<unknown>();
    answers.push(d);
    return d.promise;
  });
  window.__CORVANE__ = {
    invoke,
    listen: (<T,>(event: string, handler: (e: ShellEvent<T>) => void) => {
      expect(event).toBe("cloud-auth-changed");
      handlers.push(handler as (e: ShellEvent) => void);
      return subscription.promise;
    }) as never,
  };
  return {
    answers,
    invoke,
    unlisten,
    subscribe: () => subscription.resolve(unlisten),
    holdSubscription: () => (subscription = deferred()),
    emit: () => handlers.forEach((h) => h({ event: "cloud-auth-changed", id: 1, payload: { type: "Error", message: "ignored" } })),
  };
}

const session = (email: string) => ({ access_token: "t", expires_at: 1, user: { id: "u", email } });

describe("useSession", () => {
  it("goes from loading to each answer's state and reloads on every event", async () => {
    const shell = scriptedShell();
    shell.subscribe();
    const { result } = renderHook(() => useSession());
    expect(result.current).toEqual({ status: "loading" });
    await act(async () => shell.answers[0]!.resolve(null));
    expect(result.current).toEqual({ status: "signed-out" });

    act(() => shell.emit());
    expect(shell.invoke).toHaveBeenCalledTimes(2);
    expect(result.current).toEqual({ status: "signed-out" });
    await act(async () => shell.answers[1]!.resolve(session("ada@example.com")));
    expect(result.current).toEqual({ status: "signed-in", session: session("ada@example.com") });

    act(() => shell.emit());
    await act(async () => shell.answers[2]!.reject("rate-limited: max 10 calls/sec for `get_session`"));
    expect(result.current).toEqual({ status: "error", message: "rate-limited: max 10 calls/sec for `get_session`" });
  });

  it("lets the last load to finish set the state, whatever order they started in", async () => {
    const shell = scriptedShell();
    shell.subscribe();
    const { result } = renderHook(() => useSession());
    await act(async () => {
      await Promise.resolve();
      shell.emit();
    });
    expect(shell.answers).toHaveLength(2);
    await act(async () => shell.answers[1]!.resolve(session("new@example.com")));
    expect(result.current.status).toBe("signed-in");
    await act(async () => shell.answers[0]!.resolve(null));
    expect(result.current).toEqual({ status: "signed-out" });
  });

  it("keeps its state object when an answer changes nothing", async () => {
    const shell = scriptedShell();
    shell.subscribe();
    const { result } = renderHook(() => useSession());
    await act(async () => shell.answers[0]!.resolve(session("ada@example.com")));
    const first = result.current;
    act(() => shell.emit());
    await act(async () => shell.answers[1]!.resolve(session("ada@example.com")));
    expect(result.current).toBe(first);
  });

  it("drops answers after teardown and unlistens once the subscription settles", async () => {
    const shell = scriptedShell();
    shell.holdSubscription();
    const errors = vi.spyOn(console, "error");
    const { result, unmount } = renderHook(() => useSession());
    unmount();
    expect(shell.unlisten).not.toHaveBeenCalled();
    await act(async () => {
      shell.subscribe();
      shell.answers[0]!.resolve(session("late@example.com"));
    });
    expect(shell.unlisten).toHaveBeenCalledTimes(1);
    expect(result.current).toEqual({ status: "loading" });
    expect(errors).not.toHaveBeenCalled();
  });

  it("unlistens at teardown when subscribed", async () => {
    const shell = scriptedShell();
    shell.subscribe();
    const { unmount } = renderHook(() => useSession());
    await act(async () => shell.answers[0]!.resolve(null));
    unmount();
    await act(async () => undefined);
    expect(shell.unlisten).toHaveBeenCalledTimes(1);
  });

  it("outside the shell is an error with the missing-shell message, or signed out when asked", async () => {
    const { result } = renderHook(() => useSession());
    await act(async () => undefined);
    expect(result.current).toEqual({ status: "error", message: MISSING_SHELL_MESSAGE });
    const opted = renderHook(() => useSession({ missingShellMeansSignedOut: true }));
    await act(async () => undefined);
    expect(opted.result.current).toEqual({ status: "signed-out" });
  });
});

describe("SignInScreen", () => {
  it("is busy while start_relay runs, shows its failure and can be pressed again", async () => {
    let relay = deferred<unknown>();
    const invoke = vi.fn((cmd: string, _args?: unknown) => (cmd === "start_relay" ? relay.promise : Promise.resolve(null)));
    window.__CORVANE__ = { invoke };
    render(<SignInScreen />);
    expect(screen.getByRole("heading", { level: 1, name: "Corvane" })).toBeTruthy();
    expect(screen.getByText(/Sign in once\. The launcher unlocks Kessary, Sorrin, Brisel, and Drume — no per-app re-authentication\./)).toBeTruthy();
    // A core that names no account site: the built-in one.
    expect((await screen.findByText("account.corvane.ai")).tagName).toBe("CODE");

    fireEvent.click(screen.getByRole("button", { name: "Sign in with Corvane" }));
    const busy = screen.getByRole("button", { name: "Opening browser…" }) as HTMLButtonElement;
    expect(busy.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(busy);
    const relays = () => invoke.mock.calls.filter(([cmd]) => cmd === "start_relay");
    expect(relays()).toEqual([["start_relay", { redirectAfter: "/dashboard" }]]);

    await act(async () => relay.reject("Failed to open browser: no opener"));
    expect(screen.getByRole("alert").textContent).toBe("Failed to open browser: no opener");
    const again = screen.getByRole("button", { name: "Sign in with Corvane" }) as HTMLButtonElement;
    expect(again.disabled).toBe(false);

    relay = deferred();
    fireEvent.click(again);
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => relay.resolve(null));
    expect(screen.getByRole("button", { name: "Sign in with Corvane" })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("names the account site the core opens and shows why a sign-in failed until the next press", async () => {
    let status: unknown = { accountHost: "127.0.0.1:41234", failure: "Session expired — sign in again" };
    const invoke = vi.fn((cmd: string) => Promise.resolve(cmd === "get_sign_in_status" ? status : null));
    const handlers = listeningShell(invoke);
    const view = render(<SignInScreen />);
    expect((await screen.findByText("127.0.0.1:41234")).tagName).toBe("CODE");
    // The session ended before this screen was shown: the core kept the reason.
    expect(screen.getByRole("alert").textContent).toBe("Session expired — sign in again");

    fireEvent.click(screen.getByRole("button", { name: "Sign in with Corvane" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => undefined);
    act(() => handlers.forEach((h) => h({ event: "cloud-auth-changed", id: 2, payload: { type: "Error", message: "Authentication failed: Sign-in link expired" } })));
    expect(screen.getByRole("alert").textContent).toBe("Authentication failed: Sign-in link expired");
    act(() => handlers.forEach((h) => h({ event: "cloud-auth-changed", id: 3, payload: { type: "Disconnected" } })));
    expect(screen.queryByRole("alert")).toBeNull();
    view.unmount();

    // Shown again later, the screen asks again; an event that comes first wins over that older answer.
    let answer = deferred<unknown>();
    invoke.mockImplementation((cmd: string) => (cmd === "get_sign_in_status" ? answer.promise : Promise.resolve(null)));
    render(<SignInScreen />);
    act(() => handlers.at(-1)!({ event: "cloud-auth-changed", id: 4, payload: { type: "Error", message: "Authentication failed: newer" } }));
    status = { accountHost: "127.0.0.1:41234", failure: "Authentication failed: older" };
    await act(async () => answer.resolve(status));
    expect(screen.getByRole("alert").textContent).toBe("Authentication failed: newer");
  });
});
