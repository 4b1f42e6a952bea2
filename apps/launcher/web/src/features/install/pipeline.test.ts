import { describe, expect, it, vi } from "vitest";
import { err, ok, type InstallationState, type Result } from "@corvane/app-runtime";
import { createInstaller, runQueue, updatableProducts, type InstallArtifact, type InstallDeps, type InstallOptions, type InstallProgress } from "./pipeline";
import type { InstallStage } from "./stages";
import { pct } from "./stages";
import { progressOf } from "./install-product";

const product = { key: "brisel", name: "Brisel", scheme: "corvane-brisel" };
const artifact: InstallArtifact = {
  url: "https://downloads.corvane.ai/stable/brisel.deb",
  filename: "brisel.deb",
  sha256: "ab".repeat(32),
  size: 1000,
  signed: false,
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function fakeDeps(overrides: Partial<InstallDeps> = {}) {
  let progress: ((p: InstallProgress) => void) | null = null;
  const unsubscribe = vi.fn();
  const deps: InstallDeps = {
    findArtifact: vi.fn(async () => artifact),
    subscribeProgress: vi.fn(async (_url: string, fn: (p: InstallProgress) => void) => {
      progress = fn;
      return unsubscribe;
    }),
    downloadArtifact: vi.fn(async () => ok("/tmp/brisel.deb")),
    verifyChecksum: vi.fn(async () => ok(null)),
    runInstaller: vi.fn(async () => ok(null)),
    openProductUrl: vi.fn(async () => ok(null)),
    readProxyConfig: () => null,
    ...overrides,
  };
  return { deps, unsubscribe, emit: (p: InstallProgress) => progress?.(p) };
}

const kinds = (stages: InstallStage[]) => stages.map((s) => s.kind);

describe("installProduct stages", () => {
  it("goes discover, download, verify, install, launch, done and opens the product", async () => {
    const { deps, unsubscribe } = fakeDeps();
    const stages: InstallStage[] = [];
    const final = await createInstaller(deps)(product, { onStage: (s) => stages.push(s) });
    expect(final).toEqual({ kind: "done" });
    expect(stages).toEqual([
      { kind: "discover" },
      { kind: "download", downloaded: 0, total: 1000 },
      { kind: "verify" },
      { kind: "install" },
      { kind: "launch" },
      { kind: "done" },
    ]);
    expect(deps.findArtifact).toHaveBeenCalledWith("brisel", "stable");
    expect(deps.downloadArtifact).toHaveBeenCalledWith(artifact.url, 1000, "brisel.deb", null);
    expect(deps.verifyChecksum).toHaveBeenCalledWith("/tmp/brisel.deb", artifact.sha256);
    expect(deps.runInstaller).toHaveBeenCalledWith("/tmp/brisel.deb", artifact.sha256);
    expect(deps.openProductUrl).toHaveBeenCalledWith("corvane-brisel://");
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it("skips the launch without launchOnDone and passes the channel and the stored proxy", async () => {
    const proxy = { scheme: "http" as const, host: "proxy.local", port: 3128 };
    const { deps } = fakeDeps({ readProxyConfig: () => proxy });
    const stages: InstallStage[] = [];
    await createInstaller(deps)(product, { channel: "beta", launchOnDone: false, onStage: (s) => stages.push(s) });
    expect(kinds(stages)).toEqual(["discover", "download", "verify", "install", "done"]);
    expect(deps.findArtifact).toHaveBeenCalledWith("brisel", "beta");
    expect(deps.downloadArtifact).toHaveBeenCalledWith(artifact.url, 1000, "brisel.deb", proxy);
    expect(deps.openProductUrl).not.toHaveBeenCalled();
  });

  const failing = (text: string) => async (): Promise<Result<never>> => err("server", text);
  it.each([
    ["download", { downloadArtifact: failing("disk-full: No space left on device") }, ["discover", "download"], "disk-full", "No space left on device"],
    ["verify", { verifyChecksum: failing("checksum-mismatch: expected ab, got cd") }, ["discover", "download", "verify"], "checksum-mismatch", "expected ab, got cd"],
    ["install", { runInstaller: failing("av-quarantine: file is gone") }, ["discover", "download", "verify", "install"], "av-quarantine", "file is gone"],
    ["install (rate refusal)", { runInstaller: failing("rate-limited: max 10 calls/sec for `run_installer`") }, ["discover", "download", "verify", "install"], "network", "rate-limited: max 10 calls/sec for `run_installer`"],
  ] as const)("a failure at %s stops there with the artifact's signed flag", async (_, overrides, before, failure, message) => {
    const { deps, unsubscribe } = fakeDeps(overrides);
    const stages: InstallStage[] = [];
    const final = await createInstaller(deps)(product, { onStage: (s) => stages.push(s) });
    expect(final).toEqual({ kind: "failed", failure, message, signed: false });
    expect(kinds(stages)).toEqual([...before, "failed"]);
    expect(deps.openProductUrl).not.toHaveBeenCalled();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it("no artifact: unavailable with no signed flag, nothing downloaded", async () => {
    const { deps } = fakeDeps({ findArtifact: async () => null });
    const stages: InstallStage[] = [];
    const final = await createInstaller(deps)(product, { onStage: (s) => stages.push(s) });
    expect(final).toEqual({ kind: "failed", failure: "unavailable", message: "No download is available for your platform on this channel yet." });
    expect("signed" in final).toBe(false);
    expect(kinds(stages)).toEqual(["discover", "failed"]);
    expect(deps.subscribeProgress).not.toHaveBeenCalled();
    expect(deps.downloadArtifact).not.toHaveBeenCalled();
  });

  it("a manifest that could not be had is a network failure with its message, nothing downloaded", async () => {
    const { deps } = fakeDeps({ findArtifact: async () => ({ fault: "Couldn't reach the downloads site. Check your connection and retry." }) });
    const final = await createInstaller(deps)(product);
    expect(final).toEqual({ kind: "failed", failure: "network", message: "Couldn't reach the downloads site. Check your connection and retry." });
    expect(deps.downloadArtifact).not.toHaveBeenCalled();
  });

  it("follows only its own download's progress", async () => {
    const { deps } = fakeDeps();
    await createInstaller(deps)(product);
    expect(deps.subscribeProgress).toHaveBeenCalledWith(artifact.url, expect.any(Function));
  });

  it("reports progress during the download only, with the artifact's size for a total of 0", async () => {
    const download = deferred<Result<string>>();
    const { deps, emit } = fakeDeps({ downloadArtifact: vi.fn(() => download.promise) });
    const stages: InstallStage[] = [];
    const run = createInstaller(deps)(product, { onStage: (s) => stages.push(s) });
    await vi.waitFor(() => expect(deps.downloadArtifact).toHaveBeenCalled());
    emit({ downloaded: 250, total: 2000 });
    emit({ downloaded: 500, total: 0 });
    download.resolve(ok("/tmp/brisel.deb"));
    await run;
    emit({ downloaded: 999, total: 1000 });
    expect(stages.slice(1, 4)).toEqual([
      { kind: "download", downloaded: 0, total: 1000 },
      { kind: "download", downloaded: 250, total: 2000 },
      { kind: "download", downloaded: 500, total: 1000 },
    ]);
    expect(kinds(stages)).toEqual(["discover", "download", "download", "download", "verify", "install", "launch", "done"]);
  });

  it("a progress subscription that cannot be made still installs", async () => {
    const { deps } = fakeDeps({ subscribeProgress: () => Promise.reject(new Error("no internals")) });
    const stages: InstallStage[] = [];
    const final = await createInstaller(deps)(product, { onStage: (s) => stages.push(s) });
    expect(final).toEqual({ kind: "done" });
    expect(kinds(stages)).toEqual(["discover", "download", "verify", "install", "launch", "done"]);
  });
});

describe("a first install ends when the install check reads the product installed", () => {
  /** Install checks answering in turn (the last answer repeats), and what the pipeline recorded. */
  function checked(answers: InstallationState[], over: Partial<InstallDeps> = {}) {
    const states = [...answers];
    const installState = vi.fn(async () => (states.length > 1 ? states.shift()! : states[0]!));
    const sleep = vi.fn(async () => undefined);
    const recordInstalled = vi.fn();
    const faked = fakeDeps({
      findArtifact: async () => ({ ...artifact, version: "0.2.0" }),
      installState,
      sleep,
      recordInstalled,
      installCheck: { intervalMs: 2000, attempts: 3 },
      ...over,
    });
    return { ...faked, installState, sleep, recordInstalled };
  }

  it("stays at install while the installer works, then launches and records the version", async () => {
    const { deps, installState, sleep, recordInstalled } = checked(["not-installed", "not-installed", "not-installed", "installed"]);
    const stages: InstallStage[] = [];
    const final = await createInstaller(deps)(product, { onStage: (s) => stages.push(s) });
    expect(final).toEqual({ kind: "done" });
    expect(kinds(stages)).toEqual(["discover", "download", "verify", "install", "launch", "done"]);
    expect(installState).toHaveBeenCalledTimes(4);
    expect(sleep.mock.calls).toEqual([[2000], [2000]]);
    expect(recordInstalled).toHaveBeenCalledWith("brisel", "0.2.0");
    expect(deps.openProductUrl).toHaveBeenCalledTimes(1);
  });

  it("an installer that has not placed the product within the bound ends as unfinished, nothing opened or recorded", async () => {
    const { deps, installState, recordInstalled } = checked(["not-installed"]);
    const stages: InstallStage[] = [];
    const final = await createInstaller(deps)(product, { onStage: (s) => stages.push(s) });
    expect(final).toEqual({ kind: "failed", failure: "unfinished", message: "The installer hasn't finished yet. Once it has, open Brisel from its card." });
    expect(kinds(stages)).toEqual(["discover", "download", "verify", "install", "failed"]);
    // the check before the run, one per attempt, and a last one at the bound
    expect(installState).toHaveBeenCalledTimes(5);
    expect(deps.openProductUrl).not.toHaveBeenCalled();
    expect(recordInstalled).not.toHaveBeenCalled();
  });

  it.each([["installed"], ["unknown"]] as const)("a product that was %s before is done once its installer started", async (before) => {
    const { deps, installState, recordInstalled } = checked([before, "not-installed"]);
    expect(await createInstaller(deps)(product, { launchOnDone: false })).toEqual({ kind: "done" });
    expect(installState).toHaveBeenCalledTimes(1);
    expect(recordInstalled).toHaveBeenCalledWith("brisel", "0.2.0");
  });
});

describe("one run per product key", () => {
  it("a second call during a run joins it: one download, the latest stage at once, the same result", async () => {
    const download = deferred<Result<string>>();
    const { deps, emit } = fakeDeps({ downloadArtifact: vi.fn(() => download.promise) });
    const install = createInstaller(deps);
    const first: InstallStage[] = [];
    const second: InstallStage[] = [];
    const a = install(product, { onStage: (s) => first.push(s) });
    await vi.waitFor(() => expect(deps.downloadArtifact).toHaveBeenCalled());
    emit({ downloaded: 400, total: 1000 });
    const b = install(product, { onStage: (s) => second.push(s) });
    expect(second).toEqual([{ kind: "download", downloaded: 400, total: 1000 }]);
    download.resolve(ok("/tmp/brisel.deb"));
    expect(await b).toEqual({ kind: "done" });
    expect(await a).toEqual({ kind: "done" });
    expect(deps.downloadArtifact).toHaveBeenCalledTimes(1);
    expect(deps.runInstaller).toHaveBeenCalledTimes(1);
    expect(kinds(second)).toEqual(["download", "verify", "install", "launch", "done"]);
    expect(kinds(first).at(-1)).toBe("done");
  });

  it("a second call with other choices waits for the run, then runs with its own", async () => {
    const download = deferred<Result<string>>();
    const downloadArtifact = vi.fn<InstallDeps["downloadArtifact"]>().mockReturnValueOnce(download.promise).mockResolvedValue(ok("/tmp/b"));
    const { deps } = fakeDeps({ downloadArtifact });
    const install = createInstaller(deps);
    const second: InstallStage[] = [];
    const a = install(product);
    await vi.waitFor(() => expect(downloadArtifact).toHaveBeenCalledTimes(1));
    const b = install(product, { channel: "beta", launchOnDone: false, onStage: (s) => second.push(s) });
    expect(second).toEqual([{ kind: "waiting" }]);
    download.resolve(ok("/tmp/brisel.deb"));
    expect(await a).toEqual({ kind: "done" });
    expect(await b).toEqual({ kind: "done" });
    expect(kinds(second)).toEqual(["waiting", "discover", "download", "verify", "install", "done"]);
    expect((deps.findArtifact as ReturnType<typeof vi.fn>).mock.calls).toEqual([["brisel", "stable"], ["brisel", "beta"]]);
    expect(deps.openProductUrl).toHaveBeenCalledTimes(1);
  });

  it("another product runs beside it, and a finished run lets the next call start afresh", async () => {
    const { deps } = fakeDeps();
    const install = createInstaller(deps);
    await Promise.all([install(product), install({ key: "drume", name: "Drume", scheme: "corvane-drume" })]);
    expect(deps.downloadArtifact).toHaveBeenCalledTimes(2);
    await install(product);
    expect(deps.downloadArtifact).toHaveBeenCalledTimes(3);
  });

  it("a failed run is over too: retry starts a new one", async () => {
    const downloadArtifact = vi.fn<InstallDeps["downloadArtifact"]>().mockResolvedValueOnce(err("server", "network: reset")).mockResolvedValue(ok("/tmp/b"));
    const { deps } = fakeDeps({ downloadArtifact });
    const install = createInstaller(deps);
    expect((await install(product)).kind).toBe("failed");
    expect((await install(product)).kind).toBe("done");
  });
});

describe("cancel", () => {
  /** Deps whose `held` step waits for the test; the download answers as the core does once cancelled. */
  function holding(held: "findArtifact" | "downloadArtifact" | "verifyChecksum" | "runInstaller") {
    const gate = deferred<void>();
    const recordInstalled = vi.fn();
    const cancelDownload = vi.fn(async () => gate.resolve());
    const wait = <T,>(value: T) => async () => {
      await gate.promise;
      return value;
    };
    const answers = {
      findArtifact: wait({ ...artifact, version: "0.2.0" }),
      downloadArtifact: async () => {
        const cancels = cancelDownload.mock.calls.length;
        await gate.promise;
        return cancelDownload.mock.calls.length > cancels ? err("server", "network: the download was cancelled") : ok("/tmp/brisel.deb");
      },
      verifyChecksum: wait(ok(null)),
      runInstaller: wait(ok(null)),
    };
    const { deps } = fakeDeps({
      findArtifact: async () => ({ ...artifact, version: "0.2.0" }),
      [held]: vi.fn(answers[held]),
      cancelDownload,
      recordInstalled,
    });
    return { deps, gate, recordInstalled, cancelDownload };
  }

  it.each([
    ["discover", "findArtifact", false],
    ["download", "downloadArtifact", true],
    ["verify", "verifyChecksum", true],
  ] as const)("at %s: the caller hears cancelled at once; nothing is started, opened or recorded", async (at, held, toldCore) => {
    const { deps, gate, recordInstalled, cancelDownload } = holding(held);
    const stop = new AbortController();
    const stages: InstallStage[] = [];
    const install = createInstaller(deps);
    const run = install(product, { signal: stop.signal, onStage: (s) => stages.push(s) });
    await vi.waitFor(() => expect(stages.at(-1)?.kind).toBe(at));
    stop.abort();
    expect(await run).toEqual({ kind: "cancelled" });
    gate.resolve();
    // The run itself ends once its step has answered; a new call then runs afresh.
    expect(await install(product, { launchOnDone: false })).toEqual({ kind: "done" });
    // From the download on the core hears of it: it stops the transfer, or refuses the file's installer.
    expect(cancelDownload.mock.calls).toEqual(toldCore ? [[artifact.url]] : []);
    expect(kinds(stages).at(-1)).toBe(at);
    expect(deps.runInstaller).toHaveBeenCalledTimes(1);
    expect(deps.openProductUrl).not.toHaveBeenCalled();
    expect(recordInstalled).toHaveBeenCalledTimes(1);
  });

  // The dialog answers the "install" stage with a promise that resolves once "Close" is on screen.
  it.each([
    ["a cancel before it resolves stops the run: nothing is started, opened or recorded", true],
    ["once it resolves the installer is asked for", false],
  ])("the installer waits for what a listener answers for the install stage: %s", async (_, cancel) => {
    const recordInstalled = vi.fn();
    const cancelDownload = vi.fn(async () => null);
    const { deps } = fakeDeps({ findArtifact: async () => ({ ...artifact, version: "0.2.0" }), cancelDownload, recordInstalled });
    const shown = deferred<void>();
    const stop = new AbortController();
    const stages: InstallStage[] = [];
    const run = createInstaller(deps)(product, {
      signal: stop.signal,
      onStage: (s) => {
        stages.push(s);
        // Only the first answer counts: a later stage answers nothing.
        return s.kind === "install" ? shown.promise : undefined;
      },
    });
    await vi.waitFor(() => expect(stages.at(-1)?.kind).toBe("install"));
    await new Promise((r) => setTimeout(r, 20));
    expect(deps.runInstaller).not.toHaveBeenCalled();
    if (cancel) {
      stop.abort();
      expect(await run).toEqual({ kind: "cancelled" });
      shown.resolve();
      await vi.waitFor(() => expect(cancelDownload.mock.calls).toEqual([[artifact.url]]));
      await new Promise((r) => setTimeout(r, 20));
      expect(deps.runInstaller).not.toHaveBeenCalled();
      expect(deps.openProductUrl).not.toHaveBeenCalled();
      expect(recordInstalled).not.toHaveBeenCalled();
    } else {
      shown.resolve();
      expect(await run).toEqual({ kind: "done" });
      expect(deps.runInstaller).toHaveBeenCalledTimes(1);
      // Past that point a cancel is too late and tells the core nothing.
      stop.abort();
      expect(cancelDownload).not.toHaveBeenCalled();
    }
  });

  it("once the installer has started, a cancel changes nothing: the product is opened and recorded", async () => {
    const { deps, gate, recordInstalled, cancelDownload } = holding("runInstaller");
    const stop = new AbortController();
    const run = createInstaller(deps)(product, { signal: stop.signal });
    await vi.waitFor(() => expect(deps.runInstaller).toHaveBeenCalled());
    stop.abort();
    gate.resolve();
    expect(await run).toEqual({ kind: "done" });
    expect(deps.openProductUrl).toHaveBeenCalledWith("corvane-brisel://");
    expect(recordInstalled).toHaveBeenCalledWith("brisel", "0.2.0");
    expect(cancelDownload).not.toHaveBeenCalled();
  });

  it("a run two callers follow goes on for the one that did not cancel", async () => {
    const { deps, gate, cancelDownload } = holding("downloadArtifact");
    const install = createInstaller(deps);
    const stop = new AbortController();
    const left = install(product, { signal: stop.signal });
    const stayed = install(product, { signal: new AbortController().signal });
    await vi.waitFor(() => expect(deps.downloadArtifact).toHaveBeenCalled());
    stop.abort();
    expect(await left).toEqual({ kind: "cancelled" });
    gate.resolve();
    expect(await stayed).toEqual({ kind: "done" });
    expect(cancelDownload).not.toHaveBeenCalled();
  });

  it("a call made while a cancelled download is still ending waits for it before downloading again", async () => {
    const { deps, gate } = holding("downloadArtifact");
    const install = createInstaller(deps);
    const stop = new AbortController();
    const first = install(product, { signal: stop.signal });
    await vi.waitFor(() => expect(deps.downloadArtifact).toHaveBeenCalled());
    stop.abort();
    await first;
    const stages: InstallStage[] = [];
    const again = install(product, { onStage: (s) => stages.push(s) });
    expect(stages).toEqual([{ kind: "waiting" }]);
    expect(await again).toEqual({ kind: "done" });
    expect(deps.downloadArtifact).toHaveBeenCalledTimes(2);
  });

  it("a cancelled queue stops: the product in progress and the ones after it are not run", async () => {
    const rows = ["kessary", "sorrin", "brisel"].map((key) => ({ key, name: key, scheme: `corvane-${key}` }));
    const stop = new AbortController();
    const seen: string[] = [];
    const install = vi.fn(async (p: { key: string }, o?: InstallOptions) => {
      seen.push(p.key);
      if (p.key === "kessary") return { kind: "done" } as InstallStage;
      stop.abort();
      expect(o?.signal?.aborted).toBe(true);
      return { kind: "cancelled" } as InstallStage;
    });
    const results = await runQueue(rows.map((product) => ({ product, channel: "stable" as const, launchOnDone: false })), install, undefined, stop.signal);
    expect(seen).toEqual(["kessary", "sorrin"]);
    expect(results).toEqual([{ key: "kessary", name: "kessary", outcome: "updated", stage: { kind: "done" } }]);
  });
});

describe("update queue", () => {
  const rows = [
    { key: "kessary", name: "Kessary", scheme: "corvane-kessary" },
    { key: "sorrin", name: "Sorrin", scheme: "corvane-sorrin" },
    { key: "brisel", name: "Brisel", scheme: "corvane-brisel" },
  ];

  it("runs in order, one at a time; the second failing does not stop the third", async () => {
    let running = 0;
    const seen: string[] = [];
    const install = vi.fn(async (p: { key: string }, o?: InstallOptions) => {
      running += 1;
      expect(running).toBe(1);
      seen.push(p.key);
      o?.onStage?.({ kind: "discover" });
      await Promise.resolve();
      running -= 1;
      const stage: InstallStage = p.key === "sorrin" ? { kind: "failed", failure: "network", message: "reset" } : { kind: "done" };
      o?.onStage?.(stage);
      return stage;
    });
    const positions: number[] = [];
    const items = rows.map((product, i) => ({ product, channel: i === 1 ? ("beta" as const) : ("stable" as const), launchOnDone: i === 0 }));
    const results = await runQueue(items, install, (position) => positions.push(position));
    expect(seen).toEqual(["kessary", "sorrin", "brisel"]);
    expect(results).toEqual([
      { key: "kessary", name: "Kessary", outcome: "updated", stage: { kind: "done" } },
      { key: "sorrin", name: "Sorrin", outcome: "failed", stage: { kind: "failed", failure: "network", message: "reset" } },
      { key: "brisel", name: "Brisel", outcome: "updated", stage: { kind: "done" } },
    ]);
    expect(positions).toEqual([0, 0, 1, 1, 2, 2]);
    expect(install.mock.calls.map(([, o]) => [o?.channel, o?.launchOnDone])).toEqual([
      ["stable", true],
      ["beta", false],
      ["stable", false],
    ]);
  });

  it("updatableProducts keeps the given order and only update-available rows", () => {
    const map = { brisel: { kind: "update-available", latest: "0.2.0" }, kessary: { kind: "update-available", latest: "0.3.0" }, sorrin: { kind: "up-to-date" } };
    expect(updatableProducts(rows, map).map((r) => r.key)).toEqual(["kessary", "brisel"]);
    expect(updatableProducts(rows, undefined)).toEqual([]);
  });

  it.each([
    [0, 0, undefined],
    [5, -1, undefined],
    [250, 1000, 25],
    [1500, 1000, 100],
  ])("pct(%d, %d) is %s", (downloaded, total, expected) => {
    expect(pct(downloaded, total)).toBe(expected);
  });
});

describe("progress of one download", () => {
  const url = "https://downloads.corvane.ai/stable/brisel.deb";
  it.each([
    ["its own", { downloaded: 5, total: 10, url }, { downloaded: 5, total: 10 }],
    ["another download's", { downloaded: 5, total: 10, url: "https://downloads.corvane.ai/stable/drume.deb" }, null],
    ["one that names no download", { downloaded: 5, total: 10 }, null],
    ["one without numbers", { downloaded: "5", total: 10, url }, null],
    ["no record", null, null],
  ])("%s event", (_, payload, expected) => {
    expect(progressOf(url, payload)).toEqual(expected);
  });
});
