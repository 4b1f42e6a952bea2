import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { checkAllProducts, PRODUCTS, type ProductKey, type UpdateCadence } from "@corvane/app-runtime";
import {
  activeManifestFetcher,
  CADENCE_CHECKS_ON_MOUNT,
  getCadence,
  getChannelMap,
  loadLatestVersions,
  readManifestCache,
  type ManifestFault,
  type ManifestFetcher,
} from "../releases";
import { findRelease, hasUnread, loadReleaseFeedCached, markRead, type FeedSource, type ReleaseFeed } from "./feed";

export type ReleaseNotesState =
  | { status: "loading"; feed: ReleaseFeed; installedKeys: ProductKey[]; source: FeedSource }
  | { status: "ready"; feed: ReleaseFeed; installedKeys: ProductKey[]; source: FeedSource; fault?: ManifestFault };

const LOADING: ReleaseNotesState = { status: "loading", feed: {}, installedKeys: [], source: "empty" };

/** The page's state and a way to load it again (after a fault). */
export type ReleaseNotes = ReleaseNotesState & { retry: () => void };

/** Overrides for tests; the page uses the stored channels and proxy. */
export interface FeedOptions {
  fetcher?: ManifestFetcher;
}

function feedFetcher(options: FeedOptions | undefined): ManifestFetcher | undefined {
  return options && "fetcher" in options ? options.fetcher : activeManifestFetcher();
}

async function installedProductKeys(): Promise<ProductKey[]> {
  const installation = await checkAllProducts(PRODUCTS.map((p) => p.bundleId)).catch(() => ({}) as Record<string, string>);
  return PRODUCTS.filter((p) => installation[p.bundleId] === "installed").map((p) => p.key);
}

/**
 * The What's new page's state: the feed and the installed products, loaded once
 * per visit; `retry` loads the feed again (through the proxy stored then). Reaching
 * ready marks every installed product's latest version read.
 */
export function useReleaseNotes(options?: FeedOptions): ReleaseNotes {
  const [state, setState] = useState<ReleaseNotesState>(LOADING);
  const [attempt, setAttempt] = useState(0);
  // The visit's install check; a retry is for the feed alone.
  const installed = useRef<Promise<ProductKey[]> | null>(null);
  const retry = useCallback(() => {
    setState(LOADING);
    setAttempt((n) => n + 1);
  }, []);
  useEffect(() => {
    let live = true;
    installed.current ??= installedProductKeys();
    void Promise.all([loadReleaseFeedCached(getChannelMap(), feedFetcher(options)), installed.current]).then(([{ feed, source, fault }, installedKeys]) => {
      if (!live) return;
      setState({ status: "ready", feed, installedKeys, source, ...(fault ? { fault } : {}) });
      for (const key of installedKeys) {
        const entry = feed[key];
        if (entry) markRead(key, entry.latest.version);
      }
    });
    return () => {
      live = false;
    };
    // One load per visit of the page, and one per retry.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt]);
  return { ...state, retry };
}

/** Product key (or bundle id) to installation state, as the dashboard holds it. */
export type InstallationByKey = Partial<Record<string, string>>;

/**
 * Whether an installed product has a latest version that was never shown on the
 * What's new page. Checks again when the set of installed products changes. With
 * the cadence "manual" nothing is asked of the downloads site: the last versions
 * found are used.
 */
export function useWhatsNewUnread(installations: InstallationByKey | null | undefined, cadence: UpdateCadence = getCadence()): boolean {
  const installedKey = PRODUCTS.filter((p) => (installations?.[p.key] ?? installations?.[p.bundleId]) === "installed")
    .map((p) => p.key)
    .join(",");
  const [unread, setUnread] = useState(false);
  useEffect(() => {
    if (!installedKey) {
      setUnread(false);
      return;
    }
    let live = true;
    const keys = installedKey.split(",");
    const latest = CADENCE_CHECKS_ON_MOUNT[cadence] ? loadLatestVersions() : Promise.resolve(readManifestCache());
    void latest.then((versions) => {
      if (live) setUnread(hasUnread(versions, keys));
    });
    return () => {
      live = false;
    };
  }, [installedKey, cadence]);
  return unread;
}

export type OfferedQueue = ReadonlyArray<{ key: string } | string> | null | undefined;

const NO_NOTES: Readonly<Record<string, string>> = Object.freeze({});

/**
 * The release notes of the versions an update would install, by product key.
 * Builds the feed once per change of the queued pairs; without a queue, nothing.
 */
export function useOfferedReleaseNotes(
  queue: OfferedQueue,
  versions: Partial<Record<string, string>> | null | undefined,
  options?: FeedOptions,
): Readonly<Record<string, string>> {
  const pairsKey = useMemo(() => {
    if (!queue) return null;
    const pairs = queue
      .map((item) => (typeof item === "string" ? item : item.key))
      .map((key) => [key, versions?.[key] ?? ""] as const)
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return JSON.stringify(pairs);
  }, [queue, versions]);
  const [notes, setNotes] = useState<Readonly<Record<string, string>>>(NO_NOTES);

  useEffect(() => {
    if (pairsKey === null) return;
    const pairs = JSON.parse(pairsKey) as Array<[string, string]>;
    let live = true;
    void loadReleaseFeedCached(getChannelMap(), feedFetcher(options)).then(({ feed }) => {
      if (!live) return;
      const found: Record<string, string> = {};
      for (const [key, version] of pairs) {
        if (!version) continue;
        const text = findRelease(feed[key as ProductKey], version)?.notes;
        if (text && text.trim()) found[key] = text;
      }
      setNotes((previous) => (JSON.stringify(previous) === JSON.stringify(found) ? previous : found));
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pairsKey]);

  return notes;
}
