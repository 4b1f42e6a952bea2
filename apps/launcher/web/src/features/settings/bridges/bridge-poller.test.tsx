import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridgePoller, devBuildStatus, type BridgeRow, type DevBuildProduct } from "./bridge-poller";
import { BridgesTab } from "./BridgesTab";

const rows: BridgeRow[] = [
  { key: "kessary", name: "Kessary", port: 5103 },
  { key: "brisel", name: "Brisel", port: 5101 },
];
const dev: DevBuildProduct[] = [{ key: "vantre", name: "Vantre", bridgePort: 5104, bundleId: "test.vantre" }];

function deferredProbe() {
  const waiting: { port: number; resolve: (up: boolean) => void }[] = [];
  const probe = vi.fn((port: number) => new Promise<boolean>((resolve) => waiting.push({ port, resolve })));
  return {
    probe,
    waiting,
    answerAll(up: (port: number) => boolean) {
      for (const w of waiting.splice(0)) w.resolve(up(w.port));
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the Bridges poller", () => {
  it("starts pending, fills the rows and the development builds in one pass", async () => {
    const p = deferredProbe();
    const poller = createBridgePoller({ probe: p.probe, checkInstallation: async () => "not-installed", rows, devProducts: dev, now: () => Date.now() });
    const listener = vi.fn();
    const stop = poller.subscribe(listener);
    expect(poller.getSnapshot()).toEqual({ health: { kessary: "pending", brisel: "pending" }, devBuilds: [], startedAt: -Infinity });
    expect(p.probe.mock.calls.map((c) => c[0]).sort()).toEqual([5101, 5103, 5104]);
    p.answerAll((port) => port === 5101);
    await vi.waitFor(() => expect(listener).toHaveBeenCalled());
    expect(poller.getSnapshot().health).toEqual({ kessary: "unreachable", brisel: "healthy" });
    expect(poller.getSnapshot().devBuilds).toEqual([
      { key: "vantre", name: "Vantre", bridgePort: 5104, bridgeReachable: false, installation: "not-installed", discovered: false, signal: "none" },
    ]);
    stop();
  });

  it("drops a pass that ends after the last listener left", async () => {
    const p = deferredProbe();
    const poller = createBridgePoller({ probe: p.probe, checkInstallation: async () => "unknown", rows, devProducts: dev });
    const listener = vi.fn();
    const stop = poller.subscribe(listener);
    stop();
    p.answerAll(() => true);
    await vi.advanceTimersByTimeAsync(0);
    expect(listener).not.toHaveBeenCalled();
    expect(poller.getSnapshot().health).toEqual({ kessary: "pending", brisel: "pending" });
  });

  it("reopened within the interval it shows the last pass and probes again only when the interval is up", async () => {
    const p = deferredProbe();
    const poller = createBridgePoller({ probe: p.probe, checkInstallation: async () => "unknown", rows, devProducts: [] });
    let stop = poller.subscribe(() => {});
    p.answerAll(() => true);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.probe).toHaveBeenCalledTimes(2);
    for (let i = 0; i < 5; i += 1) {
      stop();
      await vi.advanceTimersByTimeAsync(300);
      stop = poller.subscribe(() => {});
      expect(poller.getSnapshot().health).toEqual({ kessary: "healthy", brisel: "healthy" });
    }
    expect(p.probe).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(5000 - 1500);
    expect(p.probe).toHaveBeenCalledTimes(4);
    await vi.advanceTimersByTimeAsync(5000);
    expect(p.probe).toHaveBeenCalledTimes(6);
    stop();
    await vi.advanceTimersByTimeAsync(20000);
    expect(p.probe).toHaveBeenCalledTimes(6);
  });

  it.each([
    [true, "installed", "bridge", true],
    [true, "unknown", "bridge", true],
    [false, "installed", "installed", true],
    [false, "unknown", "unknown", false],
    [false, "not-installed", "none", false],
  ] as const)("reachable %s and %s give the signal %s", (reachable, installation, signal, discovered) => {
    expect(devBuildStatus(dev[0]!, reachable, installation)).toMatchObject({ signal, discovered, bridgeReachable: reachable, installation });
  });
});

describe("BridgesTab", () => {
  it("probes nothing while the window is hidden; shown after the interval, it checks again at once", async () => {
    const setHidden = (hidden: boolean) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
      document.dispatchEvent(new Event("visibilitychange"));
    };
    try {
      const p = deferredProbe();
      const poller = createBridgePoller({ probe: p.probe, checkInstallation: async () => "unknown", rows, devProducts: [] });
      const view = render(<BridgesTab poller={poller} />);
      await act(async () => {
        p.answerAll(() => true);
        await vi.advanceTimersByTimeAsync(0);
      });
      expect(screen.getAllByText("Running")).toHaveLength(2);
      expect(p.probe).toHaveBeenCalledTimes(2);

      act(() => setHidden(true));
      await act(async () => vi.advanceTimersByTimeAsync(60_000));
      expect(p.probe).toHaveBeenCalledTimes(2);
      expect(vi.getTimerCount()).toBe(0);

      act(() => setHidden(false));
      // The last pass is a minute old: the rows check again, at once.
      expect(screen.queryAllByText("Running")).toHaveLength(0);
      expect(screen.getAllByText("Checking…").length).toBeGreaterThan(0);
      expect(p.probe).toHaveBeenCalledTimes(4);
      await act(async () => {
        p.answerAll((port) => port === 5101);
        await vi.advanceTimersByTimeAsync(0);
      });
      expect(screen.getAllByText("Running")).toHaveLength(1);
      await act(async () => vi.advanceTimersByTimeAsync(5000));
      expect(p.probe).toHaveBeenCalledTimes(6);

      // Hidden and shown again within the interval: the next pass keeps to the interval.
      act(() => setHidden(true));
      await act(async () => vi.advanceTimersByTimeAsync(1000));
      act(() => setHidden(false));
      expect(p.probe).toHaveBeenCalledTimes(6);
      await act(async () => vi.advanceTimersByTimeAsync(4000));
      expect(p.probe).toHaveBeenCalledTimes(8);
      view.unmount();
    } finally {
      Reflect.deleteProperty(document, "visibilityState");
    }
  });

  it("a port another program holds reads so, is no running Bridge, and keeps reading so after its restart", async () => {
    const states: Record<number, "bridge" | "other" | "free"> = { 5103: "other", 5101: "bridge", 5104: "other" };
    const poller = createBridgePoller({
      probe: async (port) => states[port] ?? "free",
      checkInstallation: async () => "not-installed",
      rows,
      devProducts: dev,
    });
    const restarts: unknown[] = [];
    window.__CORVANE__ = {
      invoke: async (cmd: string, args?: unknown) => {
        restarts.push([cmd, args]);
        return { spawned: true, healthy: false, message: "Bridge on :5103 could not start: port 5103 is in use by another program." };
      },
    };
    try {
      const view = render(<BridgesTab poller={poller} />);
      await act(async () => vi.advanceTimersByTimeAsync(0));
      const kessary = screen.getByTestId("bridge-row-kessary");
      expect(kessary.dataset.health).toBe("in-use");
      expect(kessary.textContent).toContain("Port 5103 is in use by another program");
      expect(kessary.textContent).not.toContain("Running");
      expect(screen.getByTestId("bridge-row-brisel").textContent).toContain("Running");
      expect(screen.getByTestId("dev-build-row-vantre").dataset.signal).toBe("none");
      // Not a running Bridge: the restart asks no confirmation, and its answer says why it cannot start.
      await act(async () => {
        screen.getByRole("button", { name: "Restart Kessary's Bridge" }).click();
        await vi.advanceTimersByTimeAsync(0);
      });
      expect(restarts).toEqual([["restart_bridge", { port: 5103 }]]);
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(screen.getByTestId("bridge-message-kessary").textContent).toBe(
        "Bridge on :5103 could not start: port 5103 is in use by another program.",
      );
      expect(screen.getByTestId("bridge-row-kessary").dataset.health).toBe("in-use");
      view.unmount();
    } finally {
      Reflect.deleteProperty(window, "__CORVANE__");
    }
  });

  it("a poll that answers after the tab is gone changes nothing", async () => {
    const p = deferredProbe();
    const poller = createBridgePoller({ probe: p.probe, checkInstallation: async () => "unknown", rows, devProducts: dev });
    const errors = vi.spyOn(console, "error");
    const view = render(<BridgesTab poller={poller} />);
    expect(screen.getAllByText("Checking…")).toHaveLength(4);
    view.unmount();
    await act(async () => {
      p.answerAll(() => true);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(poller.getSnapshot().health.kessary).toBe("pending");
    expect(errors).not.toHaveBeenCalled();
  });
});
