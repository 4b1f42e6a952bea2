export {
  emptyManifest,
  latestRelease,
  MANIFEST_SCHEMA_VERSION,
  parseArtifact,
  parseManifest,
  parseRelease,
  parseReleaseHistory,
  type Release,
  type ReleaseArtifact,
  type ReleaseHistory,
  type ReleaseManifest,
} from "./manifest";
export { compareVersions, parseVersion } from "./versions";
export { currentArch, currentPlatform, resolveArtifact, type ReleaseArch, type ReleasePlatform } from "./platform";
export {
  activeManifestFetcher,
  defaultManifestFetcher,
  loadManifest,
  loadReleaseHistory,
  manifestUrl,
  proxyManifestFetcher,
  releaseHistoryUrl,
  type ManifestFetcher,
  type ManifestResponse,
} from "./fetch";
export {
  CADENCE_CHECKS_ON_MOUNT,
  CADENCE_INTERVAL_MS,
  CADENCES,
  CHANNELS,
  getCadence,
  getChannel,
  getChannelMap,
  setCadence,
  setChannel,
  type ChannelMap,
} from "./settings";
export {
  buildUpdateMap,
  fetchLatestVersionsForChannels,
  groupProductsByChannel,
  loadLatestVersions,
  readManifestCache,
  resolveUpdateStatus,
  type ChannelRecord,
  type InstallationMap,
  type LatestVersions,
  type LoadLatestVersionsOptions,
  type UpdateMap,
  type UpdateStatus,
} from "./updates";
export { useProductUpdates } from "./useProductUpdates";
