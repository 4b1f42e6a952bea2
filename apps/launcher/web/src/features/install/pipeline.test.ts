import { describe, expect, it, vi } from "vitest";
import { err, ok, type Result } from "@corvane/app-runtime";
import { createInstaller, runQueue, updatableProducts, type InstallArtifact, type InstallDeps, type InstallOptions, type InstallProgress } from "./pipeline";
import type { InstallStage } from "./stages";
import { pct } from "./stages";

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
    subscribeProgress: vi.fn(async (fn) => {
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
      { key: "kessary", outcome: "updated", stage: { kind: "done" } },
      { key: "sorrin", outcome: "failed", stage: { kind: "failed", failure: "network", message: "reset" } },
      { key: "brisel", outcome: "updated", stage: { kind: "done" } },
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
