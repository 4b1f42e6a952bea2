// One product through discover, download, verify, install and launch. The native
// steps and the manifest lookup come in as dependencies, so the stage machine is
// tested without a shell.
import type { ProxyConfig, Result, UpdateChannel } from "@corvane/app-runtime";
import { classifyFailure } from "./classify-failure";
import { UNAVAILABLE_MESSAGE, type FailedStage, type InstallStage } from "./stages";

/** The fields of a manifest artifact that an install reads. */
export interface InstallArtifact {
  url: string;
  filename: string;
  sha256: string;
  size: number;
  signed: boolean;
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

export interface InstallDeps {
  /** The artifact of the channel's latest release for this machine, or null. */
  findArtifact(productKey: string, channel: UpdateChannel): Promise<InstallArtifact | null>;
  /** Follows "install-progress"; resolves to the teardown, rejects when no subscription can be made. */
  subscribeProgress(onProgress: (progress: InstallProgress) => void): Promise<() => unknown>;
  downloadArtifact(url: string, expectedSize: number, filename: string, proxy: ProxyConfig | null): Promise<Result<string>>;
  verifyChecksum(path: string, expectedSha256: string): Promise<Result<unknown>>;
  runInstaller(path: string, expectedSha256: string): Promise<Result<unknown>>;
  openProductUrl(url: string): Promise<Result<unknown>>;
  readProxyConfig(): ProxyConfig | null;
}

export type StageCallback = (stage: InstallStage) => void;

export interface InstallOptions {
  onStage?: StageCallback;
  channel?: UpdateChannel;
  launchOnDone?: boolean;
}

export type InstallFunction = (product: InstallTarget, options?: InstallOptions) => Promise<InstallStage>;

interface Run {
  latest: InstallStage;
  listeners: Set<StageCallback>;
  done: Promise<InstallStage>;
}

function failed(text: string, signed?: boolean): FailedStage {
  const { failure, message } = classifyFailure(text);
  return signed === undefined ? { kind: "failed", failure, message } : { kind: "failed", failure, message, signed };
}

async function runPipeline(
  product: InstallTarget,
  channel: UpdateChannel,
  launchOnDone: boolean,
  report: StageCallback,
  deps: InstallDeps,
): Promise<InstallStage> {
  const finish = (stage: InstallStage) => {
    report(stage);
    return stage;
  };

  report({ kind: "discover" });
  const artifact = await deps.findArtifact(product.key, channel);
  if (!artifact) return finish({ kind: "failed", failure: "unavailable", message: UNAVAILABLE_MESSAGE });
  const { size, signed } = artifact;

  report({ kind: "download", downloaded: 0, total: size });
  // Progress is a nicety: a subscription that cannot be made leaves the bar at
  // its first value, it must not stop the install.
  let downloading = true;
  let unsubscribe: () => unknown = () => undefined;
  try {
    unsubscribe = await deps.subscribeProgress((p) => {
      // A late event must not move the stage back from verify to download.
      if (!downloading) return;
      report({ kind: "download", downloaded: p.downloaded, total: p.total !== 0 ? p.total : size });
    });
  } catch {
    // no progress for this run
  }
  let path: Result<string>;
  try {
    path = await deps.downloadArtifact(artifact.url, size, artifact.filename, deps.readProxyConfig());
  } finally {
    downloading = false;
    try {
      void Promise.resolve(unsubscribe()).catch(() => undefined);
    } catch {
      // already gone
    }
  }
  if (!path.ok) return finish(failed(path.error.message, signed));

  report({ kind: "verify" });
  const verified = await deps.verifyChecksum(path.value, artifact.sha256);
  if (!verified.ok) return finish(failed(verified.error.message, signed));

  report({ kind: "install" });
  const installed = await deps.runInstaller(path.value, artifact.sha256);
  if (!installed.ok) return finish(failed(installed.error.message, signed));

  if (launchOnDone) {
    report({ kind: "launch" });
    await deps.openProductUrl(`${product.scheme}://`);
  }
  return finish({ kind: "done" });
}

/**
 * An install function over the given dependencies. At most one run per product key
 * is in flight: a second call while one runs (a dialog reopened, an update queued
 * for a product being installed) joins it instead of downloading into the same
 * file again; it is told the run's latest stage at once and every later one.
 */
export function createInstaller(deps: InstallDeps): InstallFunction {
  const runs = new Map<string, Run>();

  return (product, options = {}) => {
    const { onStage, channel = "stable", launchOnDone = true } = options;
    const existing = runs.get(product.key);
    if (existing) {
      if (onStage) {
        existing.listeners.add(onStage);
        onStage(existing.latest);
      }
      return existing.done;
    }

    const run: Run = { latest: { kind: "discover" }, listeners: new Set(onStage ? [onStage] : []), done: Promise.resolve({ kind: "discover" }) };
    const report: StageCallback = (stage) => {
      run.latest = stage;
      for (const listener of [...run.listeners]) {
        try {
          listener(stage);
        } catch {
          // a listener's fault is not the install's
        }
      }
    };
    runs.set(product.key, run);
    run.done = runPipeline(product, channel, launchOnDone, report, deps)
      .catch((reason: unknown) => {
        // Nothing below throws by contract; should something still do, the dialog
        // shows a failure rather than waiting for ever.
        const stage = failed(reason instanceof Error ? reason.message : String(reason));
        report(stage);
        return stage as InstallStage;
      })
      .finally(() => {
        if (runs.get(product.key) === run) runs.delete(product.key);
      });
    return run.done;
  };
}

// ---- update queue ------------------------------------------------------------

export interface UpdateQueueItem<P extends InstallTarget = InstallTarget> {
  product: P;
  channel: UpdateChannel;
  launchOnDone: boolean;
}

export interface UpdateResult {
  key: string;
  outcome: "updated" | "failed";
  stage: InstallStage;
}

export interface RunUpdatesOptions<P extends InstallTarget = InstallTarget> {
  onStage?: (position: number, item: UpdateQueueItem<P>, stage: InstallStage) => void;
  install?: InstallFunction;
}

/** Runs the queue one product after another; a failure does not stop it. */
export async function runQueue<P extends InstallTarget>(
  items: readonly UpdateQueueItem<P>[],
  install: InstallFunction,
  onStage?: RunUpdatesOptions<P>["onStage"],
): Promise<UpdateResult[]> {
  const results: UpdateResult[] = [];
  for (const [position, item] of items.entries()) {
    const stage = await install(item.product, {
      channel: item.channel,
      launchOnDone: item.launchOnDone,
      onStage: (s) => onStage?.(position, item, s),
    });
    results.push({ key: item.product.key, outcome: stage.kind === "done" ? "updated" : "failed", stage });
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
