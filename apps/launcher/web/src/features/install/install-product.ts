// The install pipeline wired to the native core, the release manifests and the
// stored proxy.
import {
  cancelDownload,
  checkInstallationStatus,
  downloadArtifact,
  getProductByKey,
  INSTALL_PROGRESS,
  listenEvent,
  openProductUrl,
  readProxyConfig,
  recordInstalledVersion,
  runInstaller,
  verifyChecksum,
} from "@corvane/app-runtime";
import {
  activeManifestFetcher,
  currentArch,
  currentPlatform,
  fetchManifest,
  latestRelease,
  manifestFaultMessage,
  resolveArtifact,
} from "../releases";
import {
  createInstaller,
  runQueue,
  type InstallDeps,
  type InstallFunction,
  type InstallProgress,
  type InstallTarget,
  type RunUpdatesOptions,
  type UpdateQueueItem,
  type UpdateResult,
} from "./pipeline";

/** The progress of the download of `url`: events of other downloads (another product's run) are not this one's. */
export function progressOf(url: string, payload: unknown): InstallProgress | null {
  if (payload === null || typeof payload !== "object") return null;
  const { downloaded, total, url: of } = payload as Record<string, unknown>;
  if (typeof downloaded !== "number" || typeof total !== "number" || of !== url) return null;
  return { downloaded, total };
}

export const nativeInstallDeps: InstallDeps = {
  async findArtifact(productKey, channel) {
    const loaded = await fetchManifest(channel, activeManifestFetcher());
    if (!loaded.ok) return { fault: manifestFaultMessage(loaded.fault) };
    const artifact = resolveArtifact(loaded.value, productKey, currentPlatform(), currentArch());
    const version = latestRelease(loaded.value)?.version;
    return artifact && version ? { ...artifact, version } : artifact;
  },
  subscribeProgress(url, onProgress) {
    return listenEvent(INSTALL_PROGRESS, (event) => {
      const progress = progressOf(url, event.payload);
      if (progress) onProgress(progress);
    });
  },
  downloadArtifact,
  cancelDownload,
  verifyChecksum,
  runInstaller,
  openProductUrl,
  readProxyConfig: () => readProxyConfig(),
  installState: (productKey) => checkInstallationStatus(getProductByKey(productKey).bundleId),
  recordInstalled: (productKey, version) => recordInstalledVersion(productKey, version),
};

/** Installs one product; one run per product key for the whole page. */
export const installProduct: InstallFunction = createInstaller(nativeInstallDeps);

/** Runs an update queue in order, through `installProduct` unless told otherwise. */
export function runUpdates<P extends InstallTarget>(
  items: readonly UpdateQueueItem<P>[],
  options: RunUpdatesOptions<P> = {},
): Promise<UpdateResult[]> {
  return runQueue(items, options.install ?? installProduct, options.onStage, options.signal);
}
