import { act, render, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { kvStore, MANIFEST_CACHE_KEY, WHATS_NEW_CACHE_KEY } from "@corvane/app-runtime";
import type { ManifestFetcher } from "../releases";
import {
  findRelease,
  hasUnread,
  loadReleaseFeedCached,
  markRead,
  mergeFeed,
  offeredRelease,
  parseReleaseNotes,
  ReleaseNotesText,
  useOfferedReleaseNotes,
  useWhatsNewUnread,
} from "./index";

const art = (app: string) => ({
  app,
  platform: "linux",
  arch: "x64",
  filename: `${app}.deb`,
  url: `https://downloads.corvane.ai/${app}.deb`,
  sha256: "00",
  size: 1,
  signed: true,
});
const rel = (version: string, publishedAt: string, apps: string[], notes?: string) => ({
  version,
  channel: "stable",
  publishedAt,
  ...(notes === undefined ? {} : { notes }),
  artifacts: apps.map(art),
});

function serve(files: Record<string, unknown>) {
  const asked: string[] = [];
  const fetcher: ManifestFetcher = async (url) => {
    asked.push(url);
    const path = new URL(url).pathname;
    return path in files ? { status: 200, text: async () => JSON.stringify(files[path]) } : { status: 404, text: async () => "" };
  };
  return { fetcher, asked };
}

const ALL_STABLE = { kessary: "stable", sorrin: "stable", brisel: "stable", drume: "stable" };

afterEach(() => {
  for (const key of [WHATS_NEW_CACHE_KEY, MANIFEST_CACHE_KEY, "launcher:update:channel:drume"]) kvStore.remove(key);
  for (const key of ["brisel", "drume"]) for (const v of ["0.2.0", "0.3.0"]) kvStore.remove(`launcher:whatsnew:read:${key}:${v}`);
});

describe("release feed", () => {
  it("takes a version in both files from the manifest, and sorts each product's history newest first", async () => {
    const { fetcher } = serve({
      "/stable/latest.json": { schemaVersion: 2, latest: "0.2.0", releases: [rel("0.2.0", "2026-11-02", ["brisel"], "From the manifest.")] },
      "/stable/release-history.json": {
        schemaVersion: 2,
        channel: "stable",
        releases: [rel("0.1.0", "2026-10-01", ["brisel"], "First."), rel("0.2.0", "2026-11-02", ["brisel"], "From the history."), rel("0.1.5", "2026-10-15", ["brisel"])],
      },
    });
    const { feed, source } = await loadReleaseFeedCached(ALL_STABLE, fetcher);
    expect(source).toBe("live");
    expect(feed).toEqual({
      brisel: {
        latest: { version: "0.2.0", publishedAt: "2026-11-02", notes: "From the manifest." },
        history: [
          { version: "0.1.5", publishedAt: "2026-10-15" },
          { version: "0.1.0", publishedAt: "2026-10-01", notes: "First." },
        ],
      },
    });
    expect(JSON.parse(kvStore.getString(WHATS_NEW_CACHE_KEY)!)).toEqual(feed);
    expect(findRelease(feed.brisel, "0.1.0")?.notes).toBe("First.");
    expect(findRelease(feed.brisel, "9.9.9")).toBeUndefined();
    expect(offeredRelease(feed.brisel, "0.1.0")?.version).toBe("0.2.0");
    expect(offeredRelease(feed.brisel, "0.2.0")).toBeUndefined();
    expect(offeredRelease(undefined, "0.1.0")).toBeUndefined();
  });

  it("gives a product without an artifact in the latest release its newest release", async () => {
    const { fetcher } = serve({
      "/stable/latest.json": {
        schemaVersion: 2,
        latest: "0.3.0",
        releases: [rel("0.3.0", "2026-12-01", ["brisel"]), rel("0.2.5", "2026-11-20", ["kessary"]), rel("0.2.0", "2026-11-01", ["kessary"])],
      },
    });
    const { feed } = await loadReleaseFeedCached(ALL_STABLE, fetcher);
    expect(feed.kessary?.latest.version).toBe("0.2.5");
    expect(feed.kessary?.history.map((r) => r.version)).toEqual(["0.2.0"]);
    expect(feed.brisel?.latest.version).toBe("0.3.0");
    expect(feed.sorrin).toBeUndefined();
  });

  it("gives each product its own channel's releases; the timeline mixes them by publish time", async () => {
    const { fetcher, asked } = serve({
      "/stable/latest.json": { schemaVersion: 2, latest: "0.2.0", releases: [rel("0.2.0", "2026-11-01", ["brisel", "drume"])] },
      "/beta/latest.json": { schemaVersion: 2, latest: "0.3.0-beta", releases: [rel("0.3.0-beta", "2026-11-15", ["drume"])] },
      "/beta/release-history.json": { schemaVersion: 2, channel: "beta", releases: [rel("0.2.9", "2026-10-20", ["drume"])] },
    });
    const { feed } = await loadReleaseFeedCached({ ...ALL_STABLE, drume: "beta" }, fetcher);
    expect(asked).toHaveLength(4);
    expect(feed.brisel?.latest.version).toBe("0.2.0");
    expect(feed.drume?.latest.version).toBe("0.3.0-beta");
    expect(mergeFeed(feed, ["drume", "brisel"]).map((r) => `${r.key} ${r.version}`)).toEqual(["drume 0.3.0-beta", "brisel 0.2.0", "drume 0.2.9"]);
  });

  it("tells a site with nothing published from one that could not be asked", async () => {
    const nothing = serve({
      "/stable/latest.json": { schemaVersion: 2, latest: null, releases: [] },
      "/stable/release-history.json": { schemaVersion: 2, channel: "stable", releases: [] },
    }).fetcher;
    expect(await loadReleaseFeedCached(ALL_STABLE, nothing)).toEqual({ feed: {}, source: "empty" });
    const unreachable: ManifestFetcher = async () => ({ status: 502, text: async () => "", failure: "network: connection refused", proxy: "127.0.0.1:9" });
    expect(await loadReleaseFeedCached(ALL_STABLE, unreachable)).toEqual({
      feed: {},
      source: "empty",
      fault: { kind: "network", detail: "network: connection refused", proxy: "127.0.0.1:9" },
    });
    // The manifest came, its history did not: what came is shown, and the fault is still told.
    const half = serve({ "/stable/latest.json": { schemaVersion: 2, latest: "0.2.0", releases: [rel("0.2.0", "2026-11-02", ["brisel"], "New.")] } }).fetcher;
    const partial = await loadReleaseFeedCached(ALL_STABLE, half);
    expect(partial).toMatchObject({ source: "live", fault: { kind: "status", status: 404 } });
    expect(partial.feed.brisel?.latest.notes).toBe("New.");
  });

  it("falls back to the whole stored feed, then to empty", async () => {
    const down = serve({}).fetcher;
    const fault = { kind: "status", status: 404, detail: "status 404" };
    expect(await loadReleaseFeedCached(ALL_STABLE, down)).toEqual({ feed: {}, source: "empty", fault });
    const stored = { sorrin: { latest: { version: "0.4.0", publishedAt: "2026-09-01", notes: "Cached." }, history: [] } };
    kvStore.set(WHATS_NEW_CACHE_KEY, JSON.stringify(stored));
    expect(await loadReleaseFeedCached(ALL_STABLE, down)).toEqual({ feed: stored, source: "cache", fault });
    kvStore.set(WHATS_NEW_CACHE_KEY, "{}");
    expect((await loadReleaseFeedCached(ALL_STABLE, down)).source).toBe("empty");
    kvStore.set(WHATS_NEW_CACHE_KEY, '{"sorrin": {"latest": "0.4.0"}}');
    expect((await loadReleaseFeedCached(ALL_STABLE, down)).source).toBe("empty");
  });

  it("knows what was read", () => {
    expect(hasUnread({ brisel: "0.2.0" }, ["brisel"])).toBe(true);
    expect(hasUnread({ brisel: "0.2.0" }, ["drume"])).toBe(false);
    markRead("brisel", "0.2.0");
    expect(kvStore.getString("launcher:whatsnew:read:brisel:0.2.0")).toBe("1");
    expect(hasUnread({ brisel: "0.2.0" }, ["brisel"])).toBe(false);
    expect(hasUnread({ brisel: "0.3.0" }, ["brisel"])).toBe(true);
  });
});

describe("ReleaseNotesText", () => {
  it.each([
    ["- one\n* two\n\nafter", [{ kind: "list", items: ["one", "two"] }, { kind: "paragraph", text: "after" }]],
    ["*word is plain", [{ kind: "paragraph", text: "*word is plain" }]],
    ["  -  indented bullet  ", [{ kind: "list", items: ["indented bullet"] }]],
    ["#word", [{ kind: "paragraph", text: "#word" }]],
    ["###### six", [{ kind: "heading", text: "six" }]],
    ["####### seven", [{ kind: "paragraph", text: "####### seven" }]],
    ["- a\n## Fixes\n- b", [{ kind: "list", items: ["a"] }, { kind: "heading", text: "Fixes" }, { kind: "list", items: ["b"] }]],
    ["\r\n\r\nline\r\n", [{ kind: "paragraph", text: "line" }]],
  ])("reads %j", (notes, blocks) => {
    expect(parseReleaseNotes(notes)).toEqual(blocks);
  });

  it("bolds every second piece between double stars, to the end of the line when unmatched", () => {
    const { container } = render(<ReleaseNotesText notes={"a **b** c **d"} />);
    const p = container.querySelector("p")!;
    expect(p.textContent).toBe("a b c d");
    expect([...p.querySelectorAll("strong")].map((s) => s.textContent)).toEqual(["b", "d"]);
  });

  it("shows markup inside the notes as text", () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>\n- <b>bold?</b> **<i>x</i>**';
    const { container } = render(<ReleaseNotesText notes={hostile} />);
    expect(container.querySelector("img, script, b, i")).toBeNull();
    expect(container.querySelector("p")!.textContent).toBe('<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>');
    expect(container.querySelector("li")!.textContent).toBe("<b>bold?</b> <i>x</i>");
    expect(container.querySelector("li strong")!.textContent).toBe("<i>x</i>");
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });
});

describe("dashboard hooks", () => {
  const manifest = { schemaVersion: 2, latest: "0.2.0", releases: [rel("0.2.0", "2026-11-01", ["brisel", "drume"], "- Faster")] };

  function withSite() {
    const asked: string[] = [];
    vi.spyOn(globalThis, "fetch").mockImplementation(async (input) => {
      const url = String(input);
      asked.push(url);
      return url.endsWith("/stable/latest.json") ? new Response(JSON.stringify(manifest)) : new Response("", { status: 404 });
    });
    return asked;
  }

  it("is unread until the installed product's latest version is marked read", async () => {
    const asked = withSite();
    const none = renderHook(() => useWhatsNewUnread({ brisel: "not-installed" }));
    await act(async () => undefined);
    expect(none.result.current).toBe(false);
    expect(asked).toEqual([]);

    const { result, rerender } = renderHook(({ m }) => useWhatsNewUnread(m), { initialProps: { m: { brisel: "installed" } as Record<string, string> } });
    await waitFor(() => expect(result.current).toBe(true));
    rerender({ m: { brisel: "installed" } });
    await act(async () => undefined);
    expect(asked).toHaveLength(1);

    markRead("brisel", "0.2.0");
    rerender({ m: { brisel: "installed", drume: "not-installed" } });
    await act(async () => undefined);
    expect(asked).toHaveLength(1);
    const after = renderHook(() => useWhatsNewUnread({ brisel: "installed" }));
    await waitFor(() => expect(asked).toHaveLength(2));
    await act(async () => undefined);
    expect(after.result.current).toBe(false);
  });

  it("gives the notes of the queued versions and does nothing without a queue", async () => {
    const asked = withSite();
    const { result, rerender } = renderHook(({ q, v }) => useOfferedReleaseNotes(q, v), {
      initialProps: { q: null as Array<{ key: string }> | null, v: {} as Record<string, string> },
    });
    await act(async () => undefined);
    expect(asked).toEqual([]);
    expect(result.current).toEqual({});

    rerender({ q: [{ key: "drume" }, { key: "brisel" }, { key: "sorrin" }], v: { brisel: "0.2.0", drume: "0.1.0", sorrin: "" } });
    await waitFor(() => expect(result.current).toEqual({ brisel: "- Faster" }));
    const first = result.current;
    const calls = asked.length;
    rerender({ q: [{ key: "brisel" }, { key: "drume" }, { key: "sorrin" }], v: { brisel: "0.2.0", drume: "0.1.0", sorrin: "" } });
    await act(async () => undefined);
    expect(asked).toHaveLength(calls);
    expect(result.current).toBe(first);
  });
});
