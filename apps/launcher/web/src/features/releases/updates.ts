// Latest versions per product and the update status the dashboard shows.
import {
  kvStore,
  MANIFEST_CACHE_KEY,
  PRODUCTS,
  type InstallationState,
  type KvStore,
  type ProductKey,
  type UpdateChannel,
} from "@corvane/app-runtime";
import { activeManifestFetcher, loadManifest, type ManifestFetcher } from "./fetch";
import { latestRelease } from "./manifest";
import { getChannelMap } from "./settings";
import { compareVersions } from "./versions";

export type UpdateStatus =
  | { kind: "not-installed" }
  | { kind: "unknown" }
  | { kind: "update-available"; latest: string }
  | { kind: "up-to-date" };

export type UpdateMap = Record<ProductKey, UpdateStatus>;

/** Product key to latest version text. */
export type LatestVersions = Partial<Record<string, string>>;

/** Product key (or bundle id) to installation state. */
export type InstallationMap = Partial<Record<string, InstallationState | string>>;

/** Product key to channel; a product missing from the record is on "stable". */
export type ChannelRecord = Partial<Record<string, UpdateChannel | string>>;

export function resolveUpdateStatus(
  current: string | null | undefined,
  latest: string | null | undefined,
  installation: InstallationState | string | null | undefined,
): UpdateStatus {
  if (installation === "not-installed") return { kind: "not-installed" };
  if (installation !== "installed" || !current || !latest) return { kind: "unknown" };
  const order = compareVersions(latest, current);
  if (order === null) return { kind: "unknown" };
  return order > 0 ? { kind: "update-available", latest } : { kind: "up-to-date" };
}

function installationOf(installations: InstallationMap, product: (typeof PRODUCTS)[number]) {
  return installations[product.key] ?? installations[product.bundleId] ?? "unknown";
}

/** The update status of every catalogue product against the catalogue's own version. */
export function buildUpdateMap(latest: LatestVersions, installations: InstallationMap): UpdateMap {
  const map = {} as UpdateMap;
  for (const p of PRODUCTS) map[p.key] = resolveUpdateStatus(p.version, latest[p.key], installationOf(installations, p));
  return map;
}

/** Channel to its products in catalogue order; channels without products are left out. */
export function groupProductsByChannel(channels: ChannelRecord): Partial<Record<UpdateChannel, ProductKey[]>> {
  const groups: Partial<Record<UpdateChannel, ProductKey[]>> = {};
  for (const p of PRODUCTS) {
    const channel: UpdateChannel = channels[p.key] === "beta" ? "beta" : "stable";
    (groups[channel] ??= []).push(p.key);
  }
  return groups;
}

/** The latest version of each product that its channel's latest release carries. */
export async function fetchLatestVersionsForChannels(
  channels: ChannelRecord,
  fetcher?: ManifestFetcher,
): Promise<Record<string, string>> {
  const groups = Object.entries(groupProductsByChannel(channels)) as Array<[UpdateChannel, ProductKey[]]>;
  const manifests = await Promise.all(groups.map(([channel]) => loadManifest(channel, fetcher)));
  const versions: Record<string, string> = {};
  groups.forEach(([, keys], i) => {
    const release = manifests[i] ? latestRelease(manifests[i]) : null;
    if (!release) return;
    for (const key of keys) if (release.artifacts.some((a) => a.app === key)) versions[key] = release.version;
  });
  return versions;
}

/** The cached latest versions; an empty record when none or unreadable. */
export function readManifestCache(store: KvStore = kvStore): Record<string, string> {
  const cached = store.getJSON(MANIFEST_CACHE_KEY);
  if (cached === null || typeof cached !== "object" || Array.isArray(cached)) return {};
  const record: Record<string, string> = {};
  for (const [key, value] of Object.entries(cached)) if (typeof value === "string") record[key] = value;
  return record;
}

export interface LoadLatestVersionsOptions {
  /** Overrides the stored proxy's fetcher (tests). */
  fetcher?: ManifestFetcher;
  store?: KvStore;
}

/**
 * The latest versions now, through the stored proxy when there is one. A check
 * that finds nothing (site unreachable, empty lists) falls back to the last
 * versions found.
 */
export async function loadLatestVersions(
  channels: ChannelRecord = getChannelMap(),
  options: LoadLatestVersionsOptions = {},
): Promise<Record<string, string>> {
  const store = options.store ?? kvStore;
  const fetcher = "fetcher" in options ? options.fetcher : activeManifestFetcher(store);
  const found = await fetchLatestVersionsForChannels(channels, fetcher);
  if (Object.keys(found).length > 0) {
    store.set(MANIFEST_CACHE_KEY, JSON.stringify(found));
    return found;
  }
  return readManifestCache(store);
}
