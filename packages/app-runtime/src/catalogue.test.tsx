import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  checkAllProducts,
  checkInstallationStatus,
  COMING_SOON_PRODUCTS,
  countRunningProducts,
  getProductByKey,
  INSTALL_CHECK_RETRY_MS,
  PRODUCTS,
  resetInstallationsSeenForTesting,
  resolveRuntimeStatus,
  runningProductKeys,
  type HealthRecord,
} from "./catalogue";
import { createHealthPoller, initialHealthRecord, useBridgesStatus, usePortsInUse, useProductHealth, type HealthPoller } from "./health";
import { INSTALLED_VERSIONS_KEY, kvStore, readInstalledVersions, recordInstalledVersion } from "./storage";

describe("catalogue", () => {
  it("lists the products in grid order with their ports and identifiers", () => {
    expect(PRODUCTS.map((p) => [p.key, p.bridgePort])).toEqual([
      ["kessary", 5103],
      ["sorrin", 5100],
      ["brisel", 5101],
      ["drume", 5102],
    ]);
    expect(getProductByKey("brisel")).toMatchObject({ name: "Brisel", scheme: "corvane-brisel", bundleId: "com.corvane.ai.brisel", subdomain: "brisel.corvane.ai" });
    expect(COMING_SOON_PRODUCTS[0]).toMatchObject({ key: "vantre", bridgePort: 5104, availability: "coming-soon" });
  });

  it("does not find the announced product", () => {
    expect(() => getProductByKey("vantre")).toThrow(new Error("Unknown product key: vantre"));
  });

  it.each([
    ["installed", "installed"],
    ["not-installed", "not-installed"],
    ["unknown", "unknown"],
    ["Installed", "unknown"],
    [true, "unknown"],
    [null, "unknown"],
  ])("is_installed answering %j gives %s", async (value, state) => {
    window.__CORVANE__ = { invoke: async () => value };
    expect(await checkInstallationStatus("com.corvane.ai.brisel")).toBe(state);
  });

  it.each([
    ["not-installed", {}],
    ["installed", { brisel: "0.2.0" }],
    ["unknown", { brisel: "0.2.0" }],
  ])("a check answering %s leaves the recorded versions as %j", async (answer, left) => {
    recordInstalledVersion("brisel", "0.2.0");
    window.__CORVANE__ = { invoke: async () => answer };
    try {
      await checkInstallationStatus("com.corvane.ai.brisel");
      expect(readInstalledVersions()).toEqual(left);
    } finally {
      kvStore.remove(INSTALLED_VERSIONS_KEY);
    }
  });

  it("a failed install probe is unknown; all products are checked in parallel", async () => {
    window.__CORVANE__ = {
      invoke: async (_: string, args?: unknown) => {
        const id = (args as { bundleId: string }).bundleId;
        if (id.endsWith("sorrin")) throw "no such bundle";
        return id.endsWith("brisel") ? "installed" : "not-installed";
      },
    };
    expect(await checkAllProducts(PRODUCTS.map((p) => p.bundleId))).toEqual({
      "com.corvane.ai.kessary": "not-installed",
      "com.corvane.ai.sorrin": "unknown",
      "com.corvane.ai.brisel": "installed",
      "com.corvane.ai.drume": "not-installed",
    });
  });

  it("a check the core refused for its rate is asked again after the window; a lasting refusal is unknown", async () => {
    vi.useFakeTimers();
    try {
      const calls: string[] = [];
      let refusals = 2;
      window.__CORVANE__ = {
        invoke: async (_: string, args?: unknown) => {
          const id = (args as { bundleId: string }).bundleId;
          calls.push(id);
          if (id.endsWith("drume")) throw "rate-limited: max 10 calls/sec for `is_installed`";
          if (id.endsWith("brisel") && refusals-- > 0) throw "rate-limited: max 10 calls/sec for `is_installed`";
          return "installed";
        },
      };
      const record = checkAllProducts(["com.corvane.ai.brisel", "com.corvane.ai.drume"]);
      await vi.advanceTimersByTimeAsync(INSTALL_CHECK_RETRY_MS - 1);
      // No second call inside the window.
      expect(calls).toEqual(["com.corvane.ai.brisel", "com.corvane.ai.drume"]);
      await vi.advanceTimersByTimeAsync(10 * INSTALL_CHECK_RETRY_MS);
      expect(await record).toEqual({ "com.corvane.ai.brisel": "installed", "com.corvane.ai.drume": "unknown" });
      expect(calls.filter((c) => c.endsWith("brisel"))).toHaveLength(3);
      expect(calls.filter((c) => c.endsWith("drume"))).toHaveLength(4);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["installed", "healthy", true, "running"],
    ["installed", "warning", true, "running"],
    ["installed", "unreachable", true, "installed"],
    ["installed", "healthy", false, "installed"],
    ["not-installed", "healthy", true, "not-installed"],
    ["unknown", "healthy", true, "checking"],
    [undefined, "healthy", true, "checking"],
  ])("runtime status of %s/%s (port %s) is %s", (inst, health, port, status) => {
    expect(resolveRuntimeStatus(inst, health, port)).toBe(status);
  });

  it("counts running products from health alone", () => {
    const health: HealthRecord = { kessary: "healthy", sorrin: "warning", brisel: "unreachable", drume: "unreachable" };
    expect(countRunningProducts(health)).toBe(2);
    expect(countRunningProducts(initialHealthRecord())).toBe(0);
    const installed = (p: { key: string }) => (p.key === "sorrin" ? "installed" : "not-installed");
    expect([...runningProductKeys(installed, health)]).toEqual(["sorrin"]);
  });
});

describe("health polling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function probeAnswering(ports: number[]) {
    const calls: number[] = [];
    window.__CORVANE__ = {
      invoke: vi.fn(async (cmd: string, args?: unknown) => {
        expect(cmd).toBe("corvane_health_probe");
        const port = (args as { port: number }).port;
        calls.push(port);
        return { reachable: ports.includes(port), latencyMs: 1, listener: ports.includes(port) ? "bridge" : "none" };
      }),
    };
    return calls;
  }

  function Health({ poller }: { poller: HealthPoller }) {
    const health = useProductHealth(poller);
    return <output data-health={JSON.stringify(health)} data-running={countRunningProducts(health)} />;
  }

  const healthOf = (el: HTMLElement) => JSON.parse(el.querySelector("output")!.dataset.health!);
  const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

  it.each([
    [[], { kessary: "unreachable", sorrin: "unreachable", brisel: "unreachable", drume: "unreachable" }, 0],
    [[5050], { kessary: "healthy", sorrin: "healthy", brisel: "healthy", drume: "healthy" }, 4],
    [[5101], { kessary: "unreachable", sorrin: "unreachable", brisel: "healthy", drume: "unreachable" }, 1],
    [[5100, 5102], { kessary: "unreachable", sorrin: "healthy", brisel: "unreachable", drume: "healthy" }, 2],
  ])("with ports %j answering: %j", async (ports, expected, running) => {
    probeAnswering(ports);
    const { container } = render(<Health poller={createHealthPoller()} />);
    expect(healthOf(container)).toEqual(initialHealthRecord());
    await settle();
    expect(healthOf(container)).toEqual(expected);
    expect(container.querySelector("output")!.dataset.running).toBe(String(running));
  });

  function Bridges({ poller }: { poller: HealthPoller }) {
    return <output>{useBridgesStatus(poller)}</output>;
  }

  // What is known to be installed: nothing (checked), a product a check found, a product the launcher installed.
  const knownInstalled = {
    nothing: async () => {
      window.__CORVANE__ = { invoke: async () => "not-installed" };
      await checkAllProducts(PRODUCTS.map((p) => p.bundleId));
    },
    found: async () => {
      window.__CORVANE__ = { invoke: async () => "installed" };
      await checkInstallationStatus("com.corvane.ai.drume");
    },
    recorded: () => recordInstalledVersion("drume", "0.2.0"),
  };

  it.each([
    [[], "nothing", "none"],
    [[], "found", "offline"],
    [[], "recorded", "offline"],
    [[5101], "nothing", "online"],
    [[5101], "found", "online"],
    [[5050], "nothing", "online"],
  ] as const)("the Bridges with ports %j answering and %s installed: checking until the first pass, then %s", async (ports, known, after) => {
    resetInstallationsSeenForTesting();
    try {
      await knownInstalled[known]();
      probeAnswering([...ports]);
      const { container } = render(<Bridges poller={createHealthPoller()} />);
      expect(container.textContent).toBe("checking");
      await settle();
      expect(container.textContent).toBe(after);
    } finally {
      kvStore.remove(INSTALLED_VERSIONS_KEY);
    }
  });

  it("with no Bridge answering, checking until a check of this page load has answered for every product, which it asks for", async () => {
    resetInstallationsSeenForTesting();
    const asked: string[] = [];
    let answer: (state: string) => void = () => undefined;
    window.__CORVANE__ = {
      invoke: async (cmd: string, args?: unknown) => {
        if (cmd === "corvane_health_probe") return { reachable: false, listener: "none" };
        asked.push((args as { bundleId: string }).bundleId);
        return new Promise((resolve) => (answer = (state) => resolve(state)));
      },
    };
    const { container } = render(<Bridges poller={createHealthPoller()} />);
    await settle();
    expect(container.textContent).toBe("checking");
    expect(asked).toEqual(PRODUCTS.map((p) => p.bundleId));
    await act(async () => void answer("not-installed"));
    await settle();
    expect(container.textContent).toBe("checking");
    window.__CORVANE__ = { invoke: async () => "not-installed" };
    await act(async () => void (await checkAllProducts(PRODUCTS.map((p) => p.bundleId))));
    expect(container.textContent).toBe("none");
  });

  it("the Bridges with none answering turn from none to offline once a check finds a product installed", async () => {
    resetInstallationsSeenForTesting();
    await knownInstalled.nothing();
    probeAnswering([]);
    const { container } = render(<Bridges poller={createHealthPoller()} />);
    await settle();
    expect(container.textContent).toBe("none");
    await act(async () => void (await knownInstalled.found()));
    expect(container.textContent).toBe("offline");
  });

  it("the Bridges follow a Bridge that starts and stops", async () => {
    await knownInstalled.found();
    const answering: number[] = [];
    probeAnswering(answering);
    const { container } = render(<Bridges poller={createHealthPoller()} />);
    await settle();
    expect(container.textContent).toBe("offline");
    answering.push(5102);
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(container.textContent).toBe("online");
    answering.pop();
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(container.textContent).toBe("offline");
  });

  it("probes the shared port first, then every product port, once per 5 s for all components", async () => {
    const calls = probeAnswering([]);
    const poller = createHealthPoller();
    const view = render(
      <>
        <Health poller={poller} />
        <Health poller={poller} />
        <Health poller={poller} />
      </>,
    );
    await settle();
    expect(calls).toEqual([5050, 5103, 5100, 5101, 5102]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(4999)));
    expect(calls).toHaveLength(5);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(calls).toHaveLength(10);
    view.unmount();
    await act(async () => void (await vi.advanceTimersByTimeAsync(20000)));
    expect(calls).toHaveLength(10);
  });

  it("does not wait for a slow pass, lets the later-finishing pass win and drops passes after unmount", async () => {
    const resolvers: Array<(reachable: boolean) => void> = [];
    const started: number[] = [];
    const poller = createHealthPoller({
      probe: (port) => {
        started.push(port);
        return port === 5050 ? new Promise<boolean>((r) => resolvers.push(r)) : Promise.resolve(false);
      },
    });
    const view = render(<Health poller={poller} />);
    await settle();
    expect(started).toEqual([5050]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(resolvers).toHaveLength(2);
    resolvers[1]!(false);
    await settle();
    expect(healthOf(view.container).brisel).toBe("unreachable");
    resolvers[0]!(true);
    await settle();
    expect(healthOf(view.container).brisel).toBe("healthy");
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    view.unmount();
    resolvers[2]!(false);
    await settle();
    expect(poller.getSnapshot().brisel).toBe("healthy");
  });

  it("a pass with the same answers keeps the record and notifies nobody; a change notifies", async () => {
    const ports: number[] = [5101];
    const poller = createHealthPoller({ probe: async (port) => ports.includes(port) });
    let notified = 0;
    const stop = poller.subscribe(() => notified++);
    await settle();
    const first = poller.getSnapshot();
    expect(first.brisel).toBe("healthy");
    expect(notified).toBe(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(poller.getSnapshot()).toBe(first);
    expect(notified).toBe(1);
    ports.length = 0;
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(poller.getSnapshot().brisel).toBe("unreachable");
    expect(notified).toBe(2);
    stop();
  });

  it("pauses while the document is hidden and runs a pass at once when it is shown again", async () => {
    const calls = probeAnswering([]);
    const setVisibility = (state: "hidden" | "visible") => {
      Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    };
    try {
      setVisibility("hidden");
      const view = render(<Health poller={createHealthPoller()} />);
      await act(async () => void (await vi.advanceTimersByTimeAsync(20000)));
      expect(calls).toHaveLength(0);
      setVisibility("visible");
      await settle();
      expect(calls).toEqual([5050, 5103, 5100, 5101, 5102]);
      await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
      setVisibility("hidden");
      await act(async () => void (await vi.advanceTimersByTimeAsync(60000)));
      expect(calls).toHaveLength(5);
      setVisibility("visible");
      await settle();
      expect(calls).toHaveLength(10);
      await act(async () => void (await vi.advanceTimersByTimeAsync(4999)));
      expect(calls).toHaveLength(10);
      await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
      expect(calls).toHaveLength(15);
      view.unmount();
      setVisibility("hidden");
      setVisibility("visible");
      await act(async () => void (await vi.advanceTimersByTimeAsync(20000)));
      expect(calls).toHaveLength(15);
    } finally {
      Reflect.deleteProperty(document, "visibilityState");
    }
  });

  it("a port counts as a running Bridge only when the probe says a Bridge answered; failures and other listeners do not", async () => {
    const answers: Record<number, unknown> = {
      5050: { reachable: true, listener: "other" },
      5103: { reachable: true },
      5102: { reachable: true, listener: "bridge-not-ready" },
      5101: { reachable: true, listener: "bridge" },
    };
    window.__CORVANE__ = {
      invoke: async (_: string, args?: unknown) => {
        const port = (args as { port: number }).port;
        if (port === 5100) throw new Error("rate-limited");
        return answers[port] ?? null;
      },
    };
    const { container } = render(<Health poller={createHealthPoller()} />);
    await settle();
    expect(healthOf(container)).toEqual({ kessary: "unreachable", sorrin: "unreachable", brisel: "healthy", drume: "unreachable" });
  });

  it("names the products whose port another program holds, and keeps them out of the running count", async () => {
    const held = [5100, 5050];
    window.__CORVANE__ = {
      invoke: async (_: string, args?: unknown) => {
        const port = (args as { port: number }).port;
        return { reachable: held.includes(port), latencyMs: 1, listener: held.includes(port) ? "other" : "none" };
      },
    };
    const poller = createHealthPoller();
    function InUse() {
      const health = useProductHealth(poller);
      const inUse = usePortsInUse(poller);
      return <output data-running={countRunningProducts(health)}>{inUse.map((p) => p.key).join(",")}</output>;
    }
    const { container } = render(<InUse />);
    await settle();
    expect(container.textContent).toBe("sorrin");
    expect(container.querySelector("output")!.dataset.running).toBe("0");
    held.length = 0;
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(container.textContent).toBe("");
  });
});
