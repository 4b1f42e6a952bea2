// One product through discover, download, verify, install and launch. The native
// steps and the manifest lookup come in as dependencies, so the stage machine is
// tested without a shell.
import type { InstallationState, ProxyConfig, Result, UpdateChannel } from "@corvane/app-runtime";
import { classifyFailure } from "./classify-failure";
import { UNAVAILABLE_MESSAGE, unfinishedMessage, type FailedStage, type InstallStage } from "./stages";

/** The fields of a manifest artifact that an install reads, with its release's version. */
export interface InstallArtifact {
  url: string;
  filename: string;
  sha256: string;
  size: number;
  signed: boolean;
  /** The release the artifact belongs to; recorded as installed when the run is done. */
  version?: string;
}

/** The manifest could not be had at all: the message for the user. */
export interface ManifestUnavailable {
  fault: string;
}

/** The catalogue fields an install reads. */
export interface InstallTarget {
  key: string;
  name: string;
  scheme: string;
}

export interface InstallProgress {
  downloaded: number;
  total: number;
}

/** How long a first install waits for the installer to place the product, checking as it goes. */
export interface InstallCheckPolicy {
  intervalMs: number;
  attempts: number;
}

/** Every 2 s for five minutes: one check at a time stays far inside the core's rate. */
export const INSTALL_CHECK_POLICY: InstallCheckPolicy = Object.freeze({ intervalMs: 2_000, attempts: 150 });

export interface InstallDeps {
  /** The artifact of the channel's latest release for this machine; null when it has none; a fault when the manifest could not be had. */
  findArtifact(productKey: string, channel: UpdateChannel): Promise<InstallArtifact | null | ManifestUnavailable>;
  /** Follows "install-progress" of this download; resolves to the teardown, rejects when no subscription can be made. */
  subscribeProgress(url: string, onProgress: (progress: InstallProgress) => void): Promise<() => unknown>;
  downloadArtifact(url: string, expectedSize: number, filename: string, proxy: ProxyConfig | null): Promise<Result<string>>;
  /** Asks the core to stop the download of `url`; its call then ends with an error. Optional (without it a cancelled download runs to its end unused). */
  cancelDownload?(url: string): Promise<unknown>;
  verifyChecksum(path: string, expectedSha256: string): Promise<Result<unknown>>;
  runInstaller(path: string, expectedSha256: string): Promise<Result<unknown>>;
  openProductUrl(url: string): Promise<Result<unknown>>;
  readProxyConfig(): ProxyConfig | null;
  /** The install check of the product; optional (without it every run is taken for an update). */
  installState?(productKey: string): Promise<InstallationState>;
  /** Notes the version the launcher installed the product at. */
  recordInstalled?(productKey: string, version: string): void;
  /** Waits between install checks. */
  sleep?(ms: number): Promise<void>;
  installCheck?: InstallCheckPolicy;
}

/**
 * Hears each stage. What it answers is not looked at, except for the stage at
 * which the installer is about to be asked for ("install"): a listener that
 * shows the run may answer a promise there, and the installer is asked for once
 * it has resolved (the "Close" that replaces "Cancel" is on screen), and not at
 * all when the run was cancelled meanwhile.
 */
export type StageCallback = (stage: InstallStage) => unknown;

export interface InstallOptions {
  onStage?: StageCallback;
  channel?: UpdateChannel;
  launchOnDone?: boolean;
  /**
   * The caller's cancel. Aborted before the installer has started, the call
   * resolves to "cancelled" and hears no more stages; the run stops once no
   * other caller is following it. Aborted later, it changes nothing.
   */
  signal?: AbortSignal;
}

export type InstallFunction = (product: InstallTarget, options?: InstallOptions) => Promise<InstallStage>;

interface Run {
  channel: UpdateChannel;
  launchOnDone: boolean;
  latest: InstallStage;
  listeners: Set<StageCallback>;
  done: Promise<InstallStage>;
  /** Callers still following the run (one without a signal never leaves). */
  following: number;
  /** Aborted when the last follower has cancelled; the run then stops at its next step. */
  stop: AbortController;
  /** False from the moment the installer is asked for: nothing cancels the run from then on. */
  cancellable: boolean;
}

const CANCELLED: InstallStage = Object.freeze({ kind: "cancelled" });

function failed(text: string, signed?: boolean): FailedStage {
  const { failure, message } = classifyFailure(text);
  return signed === undefined ? { kind: "failed", failure, message } : { kind: "failed", failure, message, signed };
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return (typeof value === "object" || typeof value === "function") && value !== null && typeof (value as PromiseLike<unknown>).then === "function";
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Whether the install check reads the product installed within the policy's bound. */
async function installerFinished(product: InstallTarget, deps: InstallDeps): Promise<boolean> {
  const check = deps.installState;
  if (!check) return true;
  const { intervalMs, attempts } = deps.installCheck ?? INSTALL_CHECK_POLICY;
  const sleep = deps.sleep ?? defaultSleep;
  for (let i = 0; i < attempts; i++) {
    if ((await check(product.key)) === "installed") return true;
    await sleep(intervalMs);
  }
  return (await check(product.key)) === "installed";
}

async function runPipeline(
  product: InstallTarget,
  channel: UpdateChannel,
  launchOnDone: boolean,
  report: (stage: InstallStage) => Promise<void>,
  deps: InstallDeps,
  run: Pick<Run, "stop" | "cancellable">,
): Promise<InstallStage> {
  const finish = (stage: InstallStage) => {
    void report(stage);
    return stage;
  };
  const stop = run.stop.signal;

  void report({ kind: "discover" });
  // A product that is not there yet is installed only once the check sees it: an
  // installer that was started has not necessarily finished. For an update the
  // check cannot tell, so the installer's start ends it.
  const [found, before] = await Promise.all([
    deps.findArtifact(product.key, channel),
    deps.installState ? deps.installState(product.key).catch(() => "unknown" as const) : Promise.resolve("unknown" as const),
  ]);
  if (stop.aborted) return finish(CANCELLED);
  if (found && "fault" in found) return finish({ kind: "failed", failure: "network", message: found.fault });
  if (!found) return finish({ kind: "failed", failure: "unavailable", message: UNAVAILABLE_MESSAGE });
  const artifact = found;
  const { size, signed } = artifact;

  void report({ kind: "download", downloaded: 0, total: size });
  // Progress is a nicety: a subscription that cannot be made leaves the bar at
  // its first value, it must not stop the install.
  let downloading = true;
  let unsubscribe: () => unknown = () => undefined;
  try {
    unsubscribe = await deps.subscribeProgress(artifact.url, (p) => {
      // A late event must not move the stage back from verify to download.
      if (!downloading) return;
      void report({ kind: "download", downloaded: p.downloaded, total: p.total !== 0 ? p.total : size });
    });
  } catch {
    // no progress for this run
  }
  // A cancel stops the transfer; the run still waits for the download's answer,
  // so that no new run writes to the same file while this one does. Once the
  // file is there the same cancel tells the core, which then refuses to start
  // the file's installer whatever the page asks.
  const cancelRun = () => void deps.cancelDownload?.(artifact.url)?.catch(() => undefined);
  let path: Result<string>;
  try {
    try {
      if (stop.aborted) return finish(CANCELLED);
      const answer = deps.downloadArtifact(artifact.url, size, artifact.filename, deps.readProxyConfig());
      stop.addEventListener("abort", cancelRun, { once: true });
      path = await answer;
    } finally {
      downloading = false;
      try {
        void Promise.resolve(unsubscribe()).catch(() => undefined);
      } catch {
        // already gone
      }
    }
    if (stop.aborted) return finish(CANCELLED);
    if (!path.ok) return finish(failed(path.error.message, signed));

    void report({ kind: "verify" });
    const verified = await deps.verifyChecksum(path.value, artifact.sha256);
    if (stop.aborted) return finish(CANCELLED);
    if (!verified.ok) return finish(failed(verified.error.message, signed));

    // The point of no return is kept where the user sees it: the installer is
    // asked for only once the dialogs showing the run read "Close", and a Cancel
    // pressed before that still stops the run.
    await report({ kind: "install" });
    if (stop.aborted) return finish(CANCELLED);
    // From here on the run ends as it goes: the installer is under way.
    run.cancellable = false;
  } finally {
    stop.removeEventListener("abort", cancelRun);
  }
  const installed = await deps.runInstaller(path.value, artifact.sha256);
  if (!installed.ok) return finish(failed(installed.error.message, signed));
  if (before === "not-installed" && !(await installerFinished(product, deps))) {
    return finish({ kind: "failed", failure: "unfinished", message: unfinishedMessage(product.name) });
  }
  if (artifact.version) deps.recordInstalled?.(product.key, artifact.version);

  if (launchOnDone) {
    void report({ kind: "launch" });
    await deps.openProductUrl(`${product.scheme}://`);
  }
  return finish({ kind: "done" });
}

/** Resolves to "cancelled" once `signal` is aborted (never when there is none). */
function whenAborted(signal: AbortSignal | undefined): Promise<InstallStage> {
  return new Promise((resolve) => {
    if (!signal) return;
    if (signal.aborted) resolve(CANCELLED);
    else signal.addEventListener("abort", () => resolve(CANCELLED), { once: true });
  });
}

/** Follows `run` for one caller until its end, or until the caller cancels while it still can. */
function follow(run: Run, onStage: StageCallback | undefined, signal: AbortSignal | undefined): Promise<InstallStage> {
  run.following += 1;
  if (onStage) {
    run.listeners.add(onStage);
    onStage(run.latest);
  }
  if (!signal) return run.done;
  return new Promise((resolve) => {
    const leave = () => {
      // Once the installer is under way the caller hears how it ends.
      if (!run.cancellable) return;
      if (onStage) run.listeners.delete(onStage);
      run.following -= 1;
      if (run.following === 0) run.stop.abort();
      resolve(CANCELLED);
    };
    if (signal.aborted) leave();
    else signal.addEventListener("abort", leave, { once: true });
    void run.done.then((stage) => {
      signal.removeEventListener("abort", leave);
      resolve(stage);
    });
  });
}

/**
 * An install function over the given dependencies. At most one run per product key
 * is in flight: a second call while one runs (a dialog reopened, an update queued
 * for a product being installed) never downloads into the same file again. With
 * the same channel and launch choice it joins the run: it is told the run's latest
 * stage at once and every later one. With other choices, or when that run is
 * stopping after a cancel, it waits ("waiting") for that run to end and then runs
 * with its own. A caller that cancels hears "cancelled" at once; the run stops
 * when no caller follows it any more, unless its installer has started.
 */
export function createInstaller(deps: InstallDeps): InstallFunction {
  const runs = new Map<string, Run>();

  const install: InstallFunction = (product, options = {}) => {
    const { onStage, channel = "stable", launchOnDone = true, signal } = options;
    if (signal?.aborted) return Promise.resolve(CANCELLED);
    const existing = runs.get(product.key);
    if (existing && !existing.stop.signal.aborted && existing.channel === channel && existing.launchOnDone === launchOnDone) {
      return follow(existing, onStage, signal);
    }
    if (existing) {
      onStage?.({ kind: "waiting" });
      const next = existing.done.then(() => (signal?.aborted ? CANCELLED : install(product, options)));
      return Promise.race([next, whenAborted(signal)]);
    }

    const run: Run = {
      channel,
      launchOnDone,
      latest: { kind: "discover" },
      listeners: new Set(),
      done: Promise.resolve({ kind: "discover" }),
      following: 0,
      stop: new AbortController(),
      cancellable: true,
    };
    // Resolves once every listener that answered a promise for the stage has seen it resolve.
    const report = (stage: InstallStage): Promise<void> => {
      run.latest = stage;
      const seen: Promise<unknown>[] = [];
      for (const listener of [...run.listeners]) {
        try {
          const answer = listener(stage);
          if (isThenable(answer)) seen.push(Promise.resolve(answer).catch(() => undefined));
        } catch {
          // a listener's fault is not the install's
        }
      }
      return Promise.all(seen).then(() => undefined);
    };
    runs.set(product.key, run);
    run.done = runPipeline(product, channel, launchOnDone, report, deps, run)
      .catch((reason: unknown) => {
        // Nothing below throws by contract; should something still do, the dialog
        // shows a failure rather than waiting for ever.
        const stage = failed(reason instanceof Error ? reason.message : String(reason));
        void report(stage);
        return stage as InstallStage;
      })
      .finally(() => {
        if (runs.get(product.key) === run) runs.delete(product.key);
      });
    return follow(run, onStage, signal);
  };
  return install;
}

// ---- update queue ------------------------------------------------------------

export interface UpdateQueueItem<P extends InstallTarget = InstallTarget> {
  product: P;
  channel: UpdateChannel;
  launchOnDone: boolean;
}

export interface UpdateResult {
  key: string;
  /** The product's name, for the lines the user reads. */
  name: string;
  outcome: "updated" | "failed";
  stage: InstallStage;
}

export interface RunUpdatesOptions<P extends InstallTarget = InstallTarget> {
  /** As the install's stage callback, with the item's position and the item. */
  onStage?: (position: number, item: UpdateQueueItem<P>, stage: InstallStage) => unknown;
  install?: InstallFunction;
  /** Cancels the product in progress (before its installer has started) and every one after it. */
  signal?: AbortSignal;
}

/**
 * Runs the queue one product after another; a failure does not stop it, a cancel
 * does: the results then hold only the products that ended before it.
 */
export async function runQueue<P extends InstallTarget>(
  items: readonly UpdateQueueItem<P>[],
  install: InstallFunction,
  onStage?: RunUpdatesOptions<P>["onStage"],
  signal?: AbortSignal,
): Promise<UpdateResult[]> {
  const results: UpdateResult[] = [];
  for (const [position, item] of items.entries()) {
    if (signal?.aborted) break;
    const stage = await install(item.product, {
      channel: item.channel,
      launchOnDone: item.launchOnDone,
      onStage: (s) => onStage?.(position, item, s),
      signal,
    });
    if (stage.kind === "cancelled") break;
    results.push({ key: item.product.key, name: item.product.name, outcome: stage.kind === "done" ? "updated" : "failed", stage });
  }
  return results;
}

/** The rows whose update status offers an update, in the given order. */
export function updatableProducts<P extends { key: string }>(
  rows: readonly P[],
  updateMap: Readonly<Record<string, { kind: string } | undefined>> | null | undefined,
): P[] {
  if (!updateMap) return [];
  return rows.filter((row) => updateMap[row.key]?.kind === "update-available");
}
