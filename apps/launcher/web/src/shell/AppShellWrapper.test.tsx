import { render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { kvStore, resetSharedHealthPollerForTesting } from "@corvane/app-runtime";
import { AppShellWrapper } from "./AppShellWrapper";

describe("AppShellWrapper", () => {
  it("hydrates the store once at mount and stays mounted across re-renders", () => {
    const hydrate = vi.spyOn(kvStore, "hydrate").mockResolvedValue(undefined);
    const { rerender } = render(<AppShellWrapper>one</AppShellWrapper>);
    // The install id of the help form also awaits the (idempotent) hydration.
    const atMount = hydrate.mock.calls.length;
    expect(atMount).toBeGreaterThanOrEqual(1);
    rerender(<AppShellWrapper>two</AppShellWrapper>);
    expect(hydrate).toHaveBeenCalledTimes(atMount);
    expect(screen.getByTestId("main-content").textContent).toBe("two");
    expect(screen.getByTestId("app-shell").dataset.productAccent).toBe("slate");
  });

  it("outside the shell shows no window buttons and the missing shell costs nothing", async () => {
    resetSharedHealthPollerForTesting();
    render(<AppShellWrapper />);
    expect(screen.queryByTestId("window-controls")).toBeNull();
    expect(screen.getByTestId("status-running-count").textContent).toBe("0 running");
    // No Bridge can answer without the shell: connecting until the first pass, then, with
    // nothing known to be installed, no Bridge to expect; no banner.
    expect(screen.getByTestId("status-bridge").textContent).toBe("Bridge connecting…");
    await waitFor(() => expect(screen.getByTestId("status-bridge").textContent).toBe("No Bridge yet"));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
