// The install pipeline wired to the native core, the release manifests and the
// stored proxy.
import {
  downloadArtifact,
  INSTALL_PROGRESS,
  listenEvent,
  openProductUrl,
  readProxyConfig,
  runInstaller,
  verifyChecksum,
} from "@corvane/app-runtime";
import { activeManifestFetcher, currentArch, currentPlatform, loadManifest, resolveArtifact } from "../releases";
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

function isProgress(payload: unknown): payload is InstallProgress {
  if (payload === null || typeof payload !== "object") return false;
  const { downloaded, total } = payload as Record<string, unknown>;
  return typeof downloaded === "number" && typeof total === "number";
}

export const nativeInstallDeps: InstallDeps = {
  async findArtifact(productKey, channel) {
    const manifest = await loadManifest(channel, activeManifestFetcher());
    return resolveArtifact(manifest, productKey, currentPlatform(), currentArch());
  },
  subscribeProgress(onProgress) {
    return listenEvent(INSTALL_PROGRESS, (event) => {
      if (isProgress(event.payload)) onProgress({ downloaded: event.payload.downloaded, total: event.payload.total });
    });
  },
  downloadArtifact,
  verifyChecksum,
  runInstaller,
  openProductUrl,
  readProxyConfig: () => readProxyConfig(),
};

/** Installs one product; one run per product key for the whole page. */
export const installProduct: InstallFunction = createInstaller(nativeInstallDeps);

/** Runs an update queue in order, through `installProduct` unless told otherwise. */
export function runUpdates<P extends InstallTarget>(
  items: readonly UpdateQueueItem<P>[],
  options: RunUpdatesOptions<P> = {},
): Promise<UpdateResult[]> {
  return runQueue(items, options.install ?? installProduct, options.onStage);
}
