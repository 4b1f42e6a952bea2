// The release feed of the What's new page: each product's latest release notes and
// its history, built from every channel's manifest and history, with the last
// good feed kept as a cache.
import {
  kvStore,
  PRODUCTS,
  WHATS_NEW_CACHE_KEY,
  whatsNewReadKey,
  type KvStore,
  type ProductKey,
  type UpdateChannel,
} from "@corvane/app-runtime";
import {
  compareVersions,
  emptyManifest,
  fetchManifest,
  fetchReleaseHistory,
  groupProductsByChannel,
  type ChannelRecord,
  type ManifestFault,
  type ManifestFetcher,
  type Release,
} from "../releases";

export interface ReleaseNote {
  version: string;
  publishedAt: string;
  notes?: string;
}

export interface ReleaseFeedEntry {
  latest: ReleaseNote;
  /** The product's other releases, newest first. */
  history: ReleaseNote[];
}

export type ReleaseFeed = Partial<Record<ProductKey, ReleaseFeedEntry>>;

export type FeedSource = "live" | "cache" | "empty";

export interface FeedResult {
  feed: ReleaseFeed;
  source: FeedSource;
  /** Why a channel's manifest or release history could not be had (the first such): the feed is not the site's whole word. */
  fault?: ManifestFault;
}

export interface TimelineEntry extends ReleaseNote {
  key: ProductKey;
}

const byPublishedDesc = (a: { publishedAt?: string }, b: { publishedAt?: string }) => {
  const x = a.publishedAt ?? "";
  const y = b.publishedAt ?? "";
  return x === y ? 0 : x < y ? 1 : -1;
};

function toNote(release: Release | ReleaseNote): ReleaseNote {
  const note: ReleaseNote = { version: release.version, publishedAt: release.publishedAt };
  if (typeof release.notes === "string") note.notes = release.notes;
  return note;
}

function hasArtifactFor(release: Release, key: string): boolean {
  return release.artifacts.some((a) => a.app === key);
}

async function channelFeed(
  channel: UpdateChannel,
  keys: ProductKey[],
  fetcher: ManifestFetcher | undefined,
): Promise<{ feed: ReleaseFeed; fault?: ManifestFault }> {
  const [manifestLoad, historyLoad] = await Promise.all([fetchManifest(channel, fetcher), fetchReleaseHistory(channel, fetcher)]);
  // A file that could not be had reads as empty, and says why.
  const manifest = manifestLoad.ok ? manifestLoad.value : emptyManifest();
  const history = historyLoad.ok ? historyLoad.value.releases : [];
  const fault = !manifestLoad.ok ? manifestLoad.fault : !historyLoad.ok ? historyLoad.fault : undefined;
  const seen = new Set<string>();
  const merged: Release[] = [];
  for (const r of [...manifest.releases, ...history]) {
    if (seen.has(r.version)) continue;
    seen.add(r.version);
    merged.push(r);
  }
  merged.sort(byPublishedDesc);
  const channelLatest = manifest.latest === null ? undefined : manifest.releases.find((r) => r.version === manifest.latest);

  const feed: ReleaseFeed = {};
  for (const key of keys) {
    const own = merged.filter((r) => hasArtifactFor(r, key));
    const newest = own[0];
    if (!newest) continue;
    const latest = channelLatest && hasArtifactFor(channelLatest, key) ? channelLatest : newest;
    feed[key] = { latest: toNote(latest), history: own.filter((r) => r.version !== latest.version).map(toNote) };
  }
  return fault ? { feed, fault } : { feed };
}

function isNote(value: unknown): value is ReleaseNote {
  if (value === null || typeof value !== "object") return false;
  const { version, publishedAt, notes } = value as Record<string, unknown>;
  return typeof version === "string" && typeof publishedAt === "string" && (notes === undefined || typeof notes === "string");
}

/** The stored feed, or null when absent, unreadable or empty. */
export function readCachedFeed(store: KvStore = kvStore): ReleaseFeed | null {
  const cached = store.getJSON(WHATS_NEW_CACHE_KEY);
  if (cached === null || typeof cached !== "object" || Array.isArray(cached)) return null;
  const feed: ReleaseFeed = {};
  for (const p of PRODUCTS) {
    const entry = (cached as Record<string, unknown>)[p.key] as { latest?: unknown; history?: unknown } | undefined;
    if (!entry || !isNote(entry.latest) || !Array.isArray(entry.history) || !entry.history.every(isNote)) continue;
    feed[p.key] = { latest: toNote(entry.latest), history: entry.history.map(toNote) };
  }
  return Object.keys(feed).length > 0 ? feed : null;
}

/**
 * Builds the feed now; stores and returns it when it has any product ("live"),
 * else the stored feed ("cache"), else an empty feed ("empty"). `fault` tells a
 * site that could not be asked from one that has nothing to say.
 */
export async function loadReleaseFeedCached(
  channels: ChannelRecord,
  fetcher?: ManifestFetcher,
  store: KvStore = kvStore,
): Promise<FeedResult> {
  const groups = Object.entries(groupProductsByChannel(channels)) as Array<[UpdateChannel, ProductKey[]]>;
  const parts = await Promise.all(groups.map(([channel, keys]) => channelFeed(channel, keys, fetcher)));
  const feed: ReleaseFeed = {};
  for (const p of PRODUCTS) {
    for (const part of parts) {
      const entry = part.feed[p.key];
      if (entry) feed[p.key] = entry;
    }
  }
  const fault = parts.find((part) => part.fault)?.fault;
  const withFault = fault ? { fault } : {};
  if (Object.keys(feed).length > 0) {
    store.set(WHATS_NEW_CACHE_KEY, JSON.stringify(feed));
    return { feed, source: "live", ...withFault };
  }
  const cached = readCachedFeed(store);
  return cached ? { feed: cached, source: "cache", ...withFault } : { feed: {}, source: "empty", ...withFault };
}

/** The entry's release of this version: its latest, else one of its history. */
export function findRelease(entry: ReleaseFeedEntry | undefined, version: string): ReleaseNote | undefined {
  if (!entry) return undefined;
  if (entry.latest.version === version) return entry.latest;
  return entry.history.find((r) => r.version === version);
}

/** The entry's latest release when it is newer than `version`. */
export function offeredRelease(entry: ReleaseFeedEntry | undefined, version: string): ReleaseNote | undefined {
  if (!entry) return undefined;
  return compareVersions(entry.latest.version, version) === 1 ? entry.latest : undefined;
}

/** The releases of the given products, newest first. */
export function mergeFeed(feed: ReleaseFeed, keys: readonly ProductKey[]): TimelineEntry[] {
  const timeline: TimelineEntry[] = [];
  for (const key of keys) {
    const entry = feed[key];
    if (!entry) continue;
    for (const r of [entry.latest, ...entry.history]) timeline.push({ ...r, key });
  }
  return timeline.sort(byPublishedDesc);
}

export function markRead(key: string, version: string, store: KvStore = kvStore): void {
  store.set(whatsNewReadKey(key, version), "1");
}

/** True when one of the keys has a latest version that was never shown. */
export function hasUnread(
  latestByKey: Partial<Record<string, string>>,
  keys: readonly string[],
  store: KvStore = kvStore,
): boolean {
  return keys.some((key) => {
    const version = latestByKey[key];
    return typeof version === "string" && store.getString(whatsNewReadKey(key, version)) !== "1";
  });
}
