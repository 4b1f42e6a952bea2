// Latest versions per product and the update status the dashboard shows.
import {
  installedVersionOf,
  kvStore,
  MANIFEST_CACHE_KEY,
  PRODUCTS,
  readInstalledVersions,
  type InstallationState,
  type KvStore,
  type ProductKey,
  type UpdateChannel,
} from "@corvane/app-runtime";
import { activeManifestFetcher, fetchManifest, manifestFaultMessage, type ManifestFault, type ManifestFetcher } from "./fetch";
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

/**
 * The update status of every catalogue product against its installed version: the
 * one the launcher installed it at, else the catalogue's (installed some other way).
 */
export function buildUpdateMap(
  latest: LatestVersions,
  installations: InstallationMap,
  installed: Readonly<Record<string, string>> = readInstalledVersions(),
): UpdateMap {
  const map = {} as UpdateMap;
  for (const p of PRODUCTS) map[p.key] = resolveUpdateStatus(installedVersionOf(p, installed), latest[p.key], installationOf(installations, p));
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

export interface LatestVersionsCheck {
  versions: Record<string, string>;
  /** The first channel whose manifest could not be had, if any. */
  fault?: ManifestFault;
}

/** The latest version of each product that its channel's latest release carries, and what failed. */
export async function checkLatestVersionsForChannels(channels: ChannelRecord, fetcher?: ManifestFetcher): Promise<LatestVersionsCheck> {
  const groups = Object.entries(groupProductsByChannel(channels)) as Array<[UpdateChannel, ProductKey[]]>;
  const loads = await Promise.all(groups.map(([channel]) => fetchManifest(channel, fetcher)));
  const versions: Record<string, string> = {};
  let fault: ManifestFault | undefined;
  groups.forEach(([, keys], i) => {
    const loaded = loads[i];
    if (!loaded) return;
    if (!loaded.ok) {
      fault ??= loaded.fault;
      return;
    }
    const release = latestRelease(loaded.value);
    if (!release) return;
    for (const key of keys) if (release.artifacts.some((a) => a.app === key)) versions[key] = release.version;
  });
  return fault ? { versions, fault } : { versions };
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
 * Where a check's versions came from: found now ("live"), the last versions found
 * because this check found none ("cache"), or nothing at all ("none"). `fault`
 * says why a manifest could not be had.
 */
export interface CheckedLatestVersions {
  versions: Record<string, string>;
  source: "live" | "cache" | "none";
  fault?: ManifestFault;
}

/**
 * The latest versions now, through the stored proxy when there is one, and where
 * they came from. A check that finds nothing (site unreachable, empty lists) falls
 * back to the last versions found.
 */
export async function loadLatestVersionsChecked(
  channels: ChannelRecord = getChannelMap(),
  options: LoadLatestVersionsOptions = {},
): Promise<CheckedLatestVersions> {
  const store = options.store ?? kvStore;
  const fetcher = "fetcher" in options ? options.fetcher : activeManifestFetcher(store);
  const { versions, fault } = await checkLatestVersionsForChannels(channels, fetcher);
  const withFault = fault ? { fault } : {};
  if (Object.keys(versions).length > 0) {
    store.set(MANIFEST_CACHE_KEY, JSON.stringify(versions));
    return { versions, source: "live", ...withFault };
  }
  const cached = readManifestCache(store);
  return { versions: cached, source: Object.keys(cached).length > 0 ? "cache" : "none", ...withFault };
}

/** The latest versions now, else the last ones found (see `loadLatestVersionsChecked`). */
export async function loadLatestVersions(
  channels: ChannelRecord = getChannelMap(),
  options: LoadLatestVersionsOptions = {},
): Promise<Record<string, string>> {
  return (await loadLatestVersionsChecked(channels, options)).versions;
}

/**
 * The line a check's result opens with, or null for versions found now: why the
 * site could not be asked, and that the versions shown are an earlier check's.
 */
export function checkResultNote(check: CheckedLatestVersions): string | null {
  const fault = check.fault ? manifestFaultMessage(check.fault) : null;
  const earlier = check.source === "cache" ? "Showing the versions an earlier check found." : null;
  return [fault, earlier].filter(Boolean).join(" ") || null;
}
