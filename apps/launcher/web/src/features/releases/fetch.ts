// Manifest requests: the page's own HTTPS GET, or the core's allow-listed fetch
// when the user has saved a proxy (the page cannot use a proxy itself).
import { DOWNLOADS_ORIGIN, fetchText, kvStore, readProxyConfig, type KvStore, type UpdateChannel } from "@corvane/app-runtime";
import {
  emptyManifest,
  parseManifest,
  parseReleaseHistory,
  type Release,
  type ReleaseManifest,
} from "./manifest";

/** What the loaders read from an answer. A browser `Response` fits. */
export interface ManifestResponse {
  status: number;
  text(): Promise<string>;
}

export type ManifestFetcher = (url: string) => Promise<ManifestResponse>;

export function manifestUrl(channel: UpdateChannel, origin: string = DOWNLOADS_ORIGIN): string {
  return `${origin}/${channel}/latest.json`;
}

export function releaseHistoryUrl(channel: UpdateChannel, origin: string = DOWNLOADS_ORIGIN): string {
  return `${origin}/${channel}/release-history.json`;
}

export const defaultManifestFetcher: ManifestFetcher = (url) => fetch(url, { cache: "no-store" });

function textResponse(status: number, body: string): ManifestResponse {
  return { status, text: () => Promise.resolve(body) };
}

/** A fetcher through the core's `fetch_text` with this proxy; any failure reads as status 502. */
export function proxyManifestFetcher(proxy: NonNullable<ReturnType<typeof readProxyConfig>>): ManifestFetcher {
  return async (url) => {
    try {
      const result = await fetchText(url, proxy);
      return result.ok && typeof result.value === "string" ? textResponse(200, result.value) : textResponse(502, "");
    } catch {
      return textResponse(502, "");
    }
  };
}

/** The proxy fetcher when a valid proxy is stored now, else undefined (the default fetcher). */
export function activeManifestFetcher(store: KvStore = kvStore): ManifestFetcher | undefined {
  const proxy = readProxyConfig(store);
  return proxy ? proxyManifestFetcher(proxy) : undefined;
}

async function fetchJson(url: string, fetcher: ManifestFetcher): Promise<unknown> {
  const response = await fetcher(url);
  if (typeof response?.status !== "number" || response.status < 200 || response.status > 299) return undefined;
  return JSON.parse(await response.text());
}

/** The channel's validated manifest, or the empty manifest on any failure. Never throws. */
export async function loadManifest(
  channel: UpdateChannel = "stable",
  fetcher: ManifestFetcher = defaultManifestFetcher,
): Promise<ReleaseManifest> {
  try {
    return parseManifest(await fetchJson(manifestUrl(channel), fetcher)) ?? emptyManifest();
  } catch {
    return emptyManifest();
  }
}

/** The channel's release history, or an empty list on any failure. Never throws. */
export async function loadReleaseHistory(
  channel: UpdateChannel = "stable",
  fetcher: ManifestFetcher = defaultManifestFetcher,
): Promise<Release[]> {
  try {
    return parseReleaseHistory(await fetchJson(releaseHistoryUrl(channel), fetcher))?.releases ?? [];
  } catch {
    return [];
  }
}
