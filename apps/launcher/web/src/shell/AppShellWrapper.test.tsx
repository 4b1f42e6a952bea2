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
    // Nothing is known before the first health pass: no count, and a neutral status.
    expect(screen.queryByTestId("status-running-count")).toBeNull();
    expect(screen.getByTestId("status-bridge").textContent).toBe("Checking…");
    // No Bridge can answer without the shell, and once the install check has answered, with
    // nothing known to be installed, no Bridge is to be expected; no banner.
    await waitFor(() => expect(screen.getByTestId("status-bridge").textContent).toBe("No Bridge yet"));
    expect(screen.getByTestId("status-running-count").textContent).toBe("0 running");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
