import { act, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { SignOutNotice, useSignOutStatus } from "./index";
import { listeningShell } from "./testShell";

/** A shell whose get_sign_out_status answers from `answers` in turn; `emit` sends "cloud-auth-changed". */
function shellAnswering(answers: unknown[]) {
  const invoke = vi.fn((cmd: string) => {
    if (cmd !== "get_sign_out_status") return Promise.resolve(null);
    const next = answers.shift();
    return next instanceof Error ? Promise.reject(next.message) : Promise.resolve(next);
  });
  const handlers = listeningShell(invoke);
  return { invoke, emit: () => handlers.forEach((h) => h({ event: "cloud-auth-changed", id: 1, payload: { type: "Disconnected" } })) };
}

const notFinal = { state: "not-final", reason: "could not write /home/ada/.config/x/signed-out: Permission denied" } as const;

describe("useSignOutStatus", () => {
  it("loads at mount and at every sign-in event; failures and other shapes read as nothing", async () => {
    const shell = shellAnswering([notFinal, null, { state: "other", reason: "x" }, new Error("rate-limited"), notFinal]);
    const { result } = renderHook(() => useSignOutStatus());
    await act(async () => undefined);
    expect(result.current).toEqual(notFinal);
    for (let i = 0; i < 3; i++) {
      await act(async () => shell.emit());
      expect(result.current).toBeNull();
    }
    await act(async () => shell.emit());
    expect(result.current).toEqual(notFinal);
    expect(shell.invoke.mock.calls.filter(([cmd]) => cmd === "get_sign_out_status")).toHaveLength(5);
  });
});

describe("SignOutNotice", () => {
  it("says a sign-out is not final, and why, only while signed out", () => {
    const { rerender } = render(<SignOutNotice status={notFinal} signedIn={false} />);
    const notice = screen.getByRole("status");
    expect(notice.textContent).toContain("Sign-out not final yet");
    expect(notice.textContent).toContain("The sign-out will finish when the keyring is unlocked.");
    expect(notice.textContent).toContain("could not record the sign-out: could not write /home/ada/.config/x/signed-out: Permission denied.");
    rerender(<SignOutNotice status={notFinal} signedIn />);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("says a sign-in will not outlive the next start, only while signed in", () => {
    const stale = { state: "stale-marker", reason: "could not remove /c/signed-out: Operation not permitted" } as const;
    const { rerender } = render(<SignOutNotice status={stale} signedIn />);
    expect(screen.getByRole("status").textContent).toContain("It will sign you out the next time it starts.");
    rerender(<SignOutNotice status={stale} signedIn={false} />);
    expect(screen.queryByRole("status")).toBeNull();
    rerender(<SignOutNotice status={null} signedIn={false} />);
    expect(screen.queryByRole("status")).toBeNull();
  });
});
