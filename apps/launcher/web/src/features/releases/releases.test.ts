import { describe, expect, it, vi } from "vitest";
import { kvStore, MANIFEST_CACHE_KEY, PROXY_KEY, type UpdateChannel } from "@corvane/app-runtime";
import {
  activeManifestFetcher,
  buildUpdateMap,
  checkResultNote,
  fetchManifest,
  loadLatestVersionsChecked,
  MANIFEST_MAX_BYTES,
  ManifestTooLarge,
  manifestFaultMessage,
  proxyManifestFetcher,
  readCappedText,
  compareVersions,
  currentArch,
  currentPlatform,
  checkLatestVersionsForChannels,
  getCadence,
  getChannel,
  getChannelMap,
  groupProductsByChannel,
  loadLatestVersions,
  fetchReleaseHistory,
  resolveArtifact,
  resolveUpdateStatus,
  setCadence,
  setChannel,
  type ManifestFetcher,
  type ReleaseManifest,
} from "./index";

const artifact = (over: Record<string, unknown> = {}) => ({
  app: "brisel",
  platform: "linux",
  arch: "x64",
  filename: "Brisel-0.2.0.deb",
  url: "https://downloads.corvane.ai/stable/Brisel-0.2.0.deb",
  sha256: "ab".repeat(32),
  size: 1024,
  signed: true,
  ...over,
});

const release = (over: Record<string, unknown> = {}) => ({
  version: "0.2.0",
  channel: "stable",
  publishedAt: "2026-11-01T10:00:00Z",
  notes: "Faster starts.",
  artifacts: [artifact()],
  ...over,
});

const manifest = (over: Record<string, unknown> = {}) => ({
  schemaVersion: 2,
  generatedAt: "2026-11-01T12:00:00Z",
  latest: "0.2.0",
  releases: [release()],
  ...over,
});

/** A fetcher that serves JSON bodies by URL path and records what was asked. */
function serve(files: Record<string, unknown>, status = 200) {
  const asked: string[] = [];
  const fetcher: ManifestFetcher = async (url) => {
    asked.push(url);
    const path = new URL(url).pathname;
    if (!(path in files)) return { status: 404, text: async () => "not found" };
    const body = files[path];
    return { status, text: async () => (typeof body === "string" ? body : JSON.stringify(body)) };
  };
  return { fetcher, asked };
}

/** The manifest the fetcher gives, or null when it gives none. */
async function manifestOf(channel: "stable" | "beta", fetcher: ManifestFetcher): Promise<ReleaseManifest | null> {
  const loaded = await fetchManifest(channel, fetcher);
  return loaded.ok ? loaded.value : null;
}

async function manifestFrom(body: unknown): Promise<ReleaseManifest | null> {
  return manifestOf("stable", serve({ "/stable/latest.json": body }).fetcher);
}

describe("manifest validation", () => {
  it("keeps a valid manifest with only its four fields", async () => {
    const m = await manifestFrom(manifest({ extra: 1, generatedAt: 5, latest: ["0.2.0"] }));
    expect(m).toEqual({ schemaVersion: 2, generatedAt: null, latest: null, releases: [release()] });
  });

  it("accepts a release without notes", async () => {
    const { notes: _drop, ...bare } = release();
    const m = await manifestFrom(manifest({ releases: [bare] }));
    expect(m?.releases[0]).toEqual(bare);
  });

  const faults: Array<[string, unknown]> = [
    ["schemaVersion as text", manifest({ schemaVersion: "2" })],
    ["schemaVersion 1", manifest({ schemaVersion: 1 })],
    ["schemaVersion missing", (({ schemaVersion: _s, ...rest }) => rest)(manifest())],
    ["releases missing", (({ releases: _r, ...rest }) => rest)(manifest())],
    ["releases not a list", manifest({ releases: {} })],
    ["a list, not an object", [manifest()]],
    ["null", null],
    ["release without version", manifest({ releases: [{ ...release(), version: undefined }] })],
    ["release version as number", manifest({ releases: [release({ version: 2 })] })],
    ["release channel missing", manifest({ releases: [{ ...release(), channel: undefined }] })],
    ["release publishedAt as number", manifest({ releases: [release({ publishedAt: 1 })] })],
    ["notes null", manifest({ releases: [release({ notes: null })] })],
    ["notes as list", manifest({ releases: [release({ notes: ["a"] })] })],
    ["artifacts missing", manifest({ releases: [{ ...release(), artifacts: undefined }] })],
    ["one bad release among good ones", manifest({ releases: [release(), "0.1.0"] })],
    ...(["app", "platform", "arch", "filename", "url", "sha256"] as const).map(
      (field): [string, unknown] => [`artifact ${field} as number`, manifest({ releases: [release({ artifacts: [artifact({ [field]: 1 })] })] })],
    ),
    ["artifact size as text", manifest({ releases: [release({ artifacts: [artifact({ size: "1024" })] })] })],
    ["artifact signed as text", manifest({ releases: [release({ artifacts: [artifact({ signed: "true" })] })] })],
    ["artifact signed missing", manifest({ releases: [release({ artifacts: [artifact({ signed: undefined })] })] })],
    ["artifact not an object", manifest({ releases: [release({ artifacts: [null] })] })],
  ];
  it.each(faults)("%s gives no manifest", async (_name, body) => {
    // JSON round trip: an undefined field is an absent field, as on the wire.
    expect(await manifestFrom(JSON.stringify(body))).toBeNull();
  });

  it.each([
    ["a 404", serve({}).fetcher],
    ["a 500", serve({ "/stable/latest.json": manifest() }, 500).fetcher],
    ["a body that is not JSON", serve({ "/stable/latest.json": "<html>" }).fetcher],
    ["a fetcher that throws", (async () => { throw new TypeError("Failed to fetch"); }) as ManifestFetcher],
  ])("%s gives no manifest", async (_name, fetcher) => {
    expect(await manifestOf("stable", fetcher)).toBeNull();
  });

  it.each([
    ["an unreachable site", (async () => ({ status: 0, text: async () => "", failure: "Load failed" })) as ManifestFetcher, { kind: "network", detail: "Load failed" }],
    ["a fetcher that throws", (async () => { throw new TypeError("Failed to fetch"); }) as ManifestFetcher, { kind: "network", detail: "TypeError: Failed to fetch" }],
    ["a 503", serve({ "/stable/latest.json": manifest() }, 503).fetcher, { kind: "status", status: 503, detail: "status 503" }],
    ["a body cut off on the way", (async () => ({ status: 200, text: () => Promise.reject(new TypeError("network error")) })) as ManifestFetcher, { kind: "network", detail: "network error" }],
    ["a body that is not JSON", serve({ "/stable/latest.json": "<html>" }).fetcher, { kind: "file" }],
    ["a file against the schema", serve({ "/stable/latest.json": manifest({ schemaVersion: 1 }) }).fetcher, { kind: "file", detail: "not a valid file of schema version 2" }],
  ])("%s is told apart from a manifest without a build", async (_name, fetcher, fault) => {
    const loaded = await fetchManifest("stable", fetcher);
    expect(loaded.ok).toBe(false);
    expect(loaded.ok ? null : loaded.fault).toMatchObject(fault);
  });

  it.each([
    [{ kind: "network", detail: "x" }, "Couldn't reach the downloads site. Check your connection and retry."],
    [{ kind: "network", detail: "x", proxy: "127.0.0.1:3128" }, "Couldn't reach the downloads site through the proxy at 127.0.0.1:3128. Check the proxy in Settings and retry."],
    [{ kind: "status", status: 503, detail: "x" }, "The downloads site answered with status 503. Retry in a moment."],
    [{ kind: "file", detail: "x" }, "The downloads site's release list could not be read. Retry in a moment."],
  ] as const)("%j reads %j", (fault, text) => {
    expect(manifestFaultMessage(fault)).toBe(text);
  });

  describe("the size bound", () => {
    const big = (bytes: number) => JSON.stringify(manifest({ pad: "x".repeat(bytes) }));
    const asResponse = (body: string, headers: Record<string, string> = {}) => new Response(body, { status: 200, headers });

    it("reads a file up to the bound and refuses one byte more, with or without a declared length", async () => {
      const room = MANIFEST_MAX_BYTES - big(0).length;
      expect(JSON.parse(await readCappedText(asResponse(big(room)))).latest).toBe("0.2.0");
      await expect(readCappedText(asResponse(big(room + 1)))).rejects.toBeInstanceOf(ManifestTooLarge);
      await expect(readCappedText(asResponse("{}", { "content-length": String(MANIFEST_MAX_BYTES + 1) }))).rejects.toBeInstanceOf(ManifestTooLarge);
    });

    it("a longer file is a fault of the file, whichever way it came", async () => {
      const page: ManifestFetcher = async () => ({ status: 200, text: () => readCappedText(asResponse(big(MANIFEST_MAX_BYTES))) });
      const viaPage = await fetchManifest("stable", page);
      expect(viaPage.ok ? null : viaPage.fault.kind).toBe("file");
      window.__CORVANE__ = { invoke: async () => big(MANIFEST_MAX_BYTES) };
      const viaProxy = await fetchManifest("stable", proxyManifestFetcher({ scheme: "http", host: "127.0.0.1", port: 3128 }));
      expect(viaProxy.ok ? null : viaProxy.fault).toMatchObject({ kind: "file", proxy: "127.0.0.1:3128" });
    });
  });

  it("asks the channel's address on the downloads origin over HTTPS", async () => {
    const { fetcher, asked } = serve({});
    await fetchManifest("beta", fetcher);
    await fetchReleaseHistory("stable", fetcher);
    expect(asked).toEqual(["https://downloads.corvane.ai/beta/latest.json", "https://downloads.corvane.ai/stable/release-history.json"]);
  });
});

describe("release history", () => {
  const load = async (body: unknown) => {
    const loaded = await fetchReleaseHistory("stable", serve({ "/stable/release-history.json": body }).fetcher);
    return loaded.ok ? loaded.value.releases : loaded.fault;
  };

  it("gives the releases of a valid history", async () => {
    expect(await load({ schemaVersion: 2, channel: "beta", releases: [release(), release({ version: "0.1.0" })] })).toHaveLength(2);
  });

  it.each([
    ["channel other than stable or beta", { schemaVersion: 2, channel: "nightly", releases: [] }],
    ["channel missing", { schemaVersion: 2, releases: [] }],
    ["schemaVersion as text", { schemaVersion: "2", channel: "stable", releases: [] }],
    ["an invalid release", { schemaVersion: 2, channel: "stable", releases: [release({ artifacts: [artifact({ size: "1" })] })] }],
  ])("%s is a fault of the file", async (_name, body) => {
    expect(await load(body)).toMatchObject({ kind: "file" });
  });
});

describe("compareVersions", () => {
  it.each([
    ["v1.2", "1.2.0", 0],
    ["1.10", "1.9", 1],
    ["1.9", "1.10", -1],
    ["0.2.0", "0.1.0", 1],
    [" V2 ", "2.0.0", 0],
    ["1.02", "1.2", 0],
    ["1. 2", "1.2", 0],
    ["99999999999999999999.1", "99999999999999999999.0", 1],
  ])("%j against %j is %j", (a, b, want) => {
    expect(compareVersions(a, b)).toBe(want);
  });

  it.each(["1.2.3-beta", "1..2", "", "  ", "v", "1.-2", "-1", "+1", "1e2", "0x10", "1.2.", ".1", "vv1", "1.2 beta", "١.٢"])(
    "%j is not a version",
    (text) => {
      expect(compareVersions(text, "1.0")).toBeNull();
      expect(compareVersions("1.0", text)).toBeNull();
    },
  );
});

describe("resolveArtifact", () => {
  const universal = artifact({ platform: "macos", arch: "universal", filename: "u.pkg" });
  const intel = artifact({ platform: "macos", arch: "x64", filename: "x.pkg" });
  const linuxArm = artifact({ arch: "arm64", filename: "arm.deb" });
  const linuxX64 = artifact({ arch: "x64", filename: "x64.deb" });
  const m = (artifacts: unknown[], latest = "0.2.0") =>
    ({ schemaVersion: 2, generatedAt: null, latest, releases: [release({ artifacts }), release({ version: "0.1.0" })] }) as ReleaseManifest;

  it("prefers the exact architecture, then a universal build", () => {
    expect(resolveArtifact(m([universal, intel]), "brisel", "macos", "arm64")?.filename).toBe("u.pkg");
    expect(resolveArtifact(m([universal, intel]), "brisel", "macos", "x64")?.filename).toBe("x.pkg");
    expect(resolveArtifact(m([intel]), "brisel", "macos", "arm64")).toBeNull();
    expect(resolveArtifact(m([linuxX64]), "drume", "linux", "x64")).toBeNull();
  });

  it("gives nothing when latest names no listed release", () => {
    expect(resolveArtifact(m([linuxX64], "9.9.9"), "brisel", "linux", "x64")).toBeNull();
  });

  it.each([
    ["x86_64", "x64", "x64.deb"],
    ["aarch64", "arm64", "arm.deb"],
    ["riscv64", "x64", "x64.deb"],
  ])("on a Linux %s machine picks the %s build", (osArchValue, arch, filename) => {
    window.__CORVANE_INTERNALS__ = {
      invoke: async () => null,
      transformCallback: () => 0,
      unregisterCallback: () => undefined,
      plugins: { os: { platform: "linux", arch: osArchValue } },
    };
    expect(currentPlatform()).toBe("linux");
    expect(currentArch()).toBe(arch);
    expect(resolveArtifact(m([linuxArm, linuxX64, universal]), "brisel")?.filename).toBe(filename);
  });

  it("reads the shell's platform, and Linux x64 without a shell", () => {
    expect([currentPlatform(), currentArch()]).toEqual(["linux", "x64"]);
    for (const [platform, want] of [["macos", "macos"], ["windows", "windows"], ["freebsd", "linux"]]) {
      window.__CORVANE_INTERNALS__ = {
        invoke: async () => null,
        transformCallback: () => 0,
        unregisterCallback: () => undefined,
        plugins: { os: { platform: platform!, arch: "aarch64" } },
      };
      expect(currentPlatform()).toBe(want);
    }
  });
});

describe("update status", () => {
  it.each([
    ["0.1.0", "0.2.0", "not-installed", { kind: "not-installed" }],
    ["0.1.0", "0.2.0", "unknown", { kind: "unknown" }],
    ["0.1.0", undefined, "installed", { kind: "unknown" }],
    ["0.1.0", "0.2.0-rc1", "installed", { kind: "unknown" }],
    ["0.1.0", "0.2.0", "installed", { kind: "update-available", latest: "0.2.0" }],
    ["0.1.0", "v0.1", "installed", { kind: "up-to-date" }],
    ["0.1.0", "0.0.9", "installed", { kind: "up-to-date" }],
  ])("current %s, latest %s, %s", (current, latest, installation, want) => {
    expect(resolveUpdateStatus(current, latest, installation)).toEqual(want);
  });

  it("compares with the version the launcher installed, else the catalogue's", () => {
    const latest = { brisel: "0.2.0", drume: "0.2.0", kessary: "0.2.0" };
    const installations = { brisel: "installed", drume: "installed", kessary: "installed" };
    expect(buildUpdateMap(latest, installations, { brisel: "0.2.0", kessary: "0.3.0" })).toMatchObject({
      brisel: { kind: "up-to-date" },
      kessary: { kind: "up-to-date" },
      drume: { kind: "update-available", latest: "0.2.0" },
    });
  });

  it("builds the map for every catalogue product against the catalogue version", () => {
    const map = buildUpdateMap({ brisel: "0.2.0", drume: "0.1.0" }, { brisel: "installed", drume: "installed", sorrin: "not-installed" });
    expect(map).toEqual({
      kessary: { kind: "unknown" },
      sorrin: { kind: "not-installed" },
      brisel: { kind: "update-available", latest: "0.2.0" },
      drume: { kind: "up-to-date" },
    });
  });
});

describe("latest versions", () => {
  const stableManifest = manifest({
    releases: [release({ artifacts: [artifact({ app: "brisel" }), artifact({ app: "kessary", platform: "windows" })] })],
  });
  const betaManifest = manifest({ latest: "0.3.0", releases: [release({ version: "0.3.0", artifacts: [artifact({ app: "drume" })] })] });

  it("groups products by channel in catalogue order", () => {
    expect(groupProductsByChannel({ drume: "beta", brisel: "Beta" })).toEqual({
      stable: ["kessary", "sorrin", "brisel"],
      beta: ["drume"],
    });
  });

  it("takes each product's version from its own channel's latest release", async () => {
    const { fetcher, asked } = serve({ "/stable/latest.json": stableManifest, "/beta/latest.json": betaManifest });
    const { versions, fault } = await checkLatestVersionsForChannels({ drume: "beta", brisel: "stable" }, fetcher);
    expect(fault).toBeUndefined();
    expect(versions).toEqual({ brisel: "0.2.0", kessary: "0.2.0", drume: "0.3.0" });
    expect(asked.sort()).toEqual(["https://downloads.corvane.ai/beta/latest.json", "https://downloads.corvane.ai/stable/latest.json"]);
  });

  it("stores what it finds and falls back to the cache when a check finds nothing", async () => {
    const channels = { kessary: "stable", sorrin: "stable", brisel: "stable", drume: "stable" } as Record<string, UpdateChannel>;
    const live = serve({ "/stable/latest.json": stableManifest });
    expect(await loadLatestVersions(channels, { fetcher: live.fetcher })).toEqual({ brisel: "0.2.0", kessary: "0.2.0" });
    expect(JSON.parse(kvStore.getString(MANIFEST_CACHE_KEY)!)).toEqual({ brisel: "0.2.0", kessary: "0.2.0" });

    const emptyList = serve({ "/stable/latest.json": manifest({ releases: [] }) });
    expect(await loadLatestVersions(channels, { fetcher: emptyList.fetcher })).toEqual({ brisel: "0.2.0", kessary: "0.2.0" });

    kvStore.set(MANIFEST_CACHE_KEY, "{not json");
    expect(await loadLatestVersions(channels, { fetcher: emptyList.fetcher })).toEqual({});
    kvStore.remove(MANIFEST_CACHE_KEY);
  });

  it.each([
    ["found now", { "/stable/latest.json": stableManifest }, null, { source: "live", versions: { brisel: "0.2.0", kessary: "0.2.0" } }, null],
    ["nothing published, an earlier check's versions", { "/stable/latest.json": manifest({ releases: [] }) }, { brisel: "0.1.5" }, { source: "cache", versions: { brisel: "0.1.5" } }, "Showing the versions an earlier check found."],
    ["site down, an earlier check's versions", {}, { brisel: "0.1.5" }, { source: "cache", fault: { kind: "status", status: 404 } }, "The downloads site answered with status 404. Retry in a moment. Showing the versions an earlier check found."],
    ["site down, nothing known", {}, null, { source: "none", versions: {} }, "The downloads site answered with status 404. Retry in a moment."],
  ])("a check says where its versions came from: %s", async (_, files, cached, want, note) => {
    if (cached) kvStore.set(MANIFEST_CACHE_KEY, JSON.stringify(cached));
    try {
      const check = await loadLatestVersionsChecked({ brisel: "stable" }, { fetcher: serve(files).fetcher });
      expect(check).toMatchObject(want);
      expect(checkResultNote(check)).toBe(note);
    } finally {
      kvStore.remove(MANIFEST_CACHE_KEY);
    }
  });

  it("goes through fetch_text with a stored proxy; its failure reads as 502", async () => {
    const invoke = vi.fn(async (cmd: string, args?: unknown) => {
      const { url } = args as { url: string };
      if (cmd === "fetch_text" && url.endsWith("/stable/latest.json")) return JSON.stringify(stableManifest);
      throw "network: connection refused";
    });
    window.__CORVANE__ = { invoke };
    const page = vi.spyOn(globalThis, "fetch");
    expect(activeManifestFetcher()).toBeUndefined();
    kvStore.set(PROXY_KEY, JSON.stringify({ scheme: "http", host: "127.0.0.1", port: 3128 }));
    try {
      const fetcher = activeManifestFetcher()!;
      expect((await manifestOf("stable", fetcher))?.latest).toBe("0.2.0");
      expect(invoke).toHaveBeenCalledWith("fetch_text", {
        url: "https://downloads.corvane.ai/stable/latest.json",
        proxy: { scheme: "http", host: "127.0.0.1", port: 3128 },
      });
      expect((await fetcher("https://downloads.corvane.ai/beta/latest.json")).status).toBe(502);
      expect(await fetchManifest("beta", fetcher)).toMatchObject({ ok: false, fault: { kind: "network", proxy: "127.0.0.1:3128" } });
      expect(await loadLatestVersions({ brisel: "stable" })).toEqual({ brisel: "0.2.0", kessary: "0.2.0" });
      expect(page).not.toHaveBeenCalled();
    } finally {
      kvStore.remove(PROXY_KEY);
      kvStore.remove(MANIFEST_CACHE_KEY);
    }
  });
});

describe("update settings", () => {
  it("reads stored cadence and channels with their defaults", () => {
    expect(getCadence()).toBe("launch");
    kvStore.set("launcher:update:cadence", "weekly");
    expect(getCadence()).toBe("launch");
    setCadence("daily");
    expect(getCadence()).toBe("daily");

    kvStore.set("launcher:update:channel:brisel", "Beta");
    expect(getChannel("brisel")).toBe("stable");
    setChannel("drume", "beta");
    expect(getChannelMap()).toEqual({ kessary: "stable", sorrin: "stable", brisel: "stable", drume: "beta" });
    for (const k of ["launcher:update:cadence", "launcher:update:channel:brisel", "launcher:update:channel:drume"]) kvStore.remove(k);
  });
});
