import { act, render, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import {
  createKvStore,
  getHighContrast,
  HIGH_CONTRAST_KEY,
  INSTALL_ID_KEY,
  NOTIFICATIONS_KEY,
  parseUpdateCadence,
  parseUpdateChannel,
  PROXY_KEY,
  parsePortText,
  readNotificationsEnabled,
  readProxyConfig,
  setHighContrast,
  applyPersistedHighContrast,
  writeProxyConfig,
  forgetInstalledVersion,
  installedVersionOf,
  INSTALLED_VERSIONS_KEY,
  kvStore,
  readInstalledVersions,
  recordInstalledVersion,
  type StoreFileHandle,
} from "./storage";
import { useFirstVisit, useInstallId, useInstalledVersions, useProxyConfig } from "./hooks";
import { getAppVersion, servedAppVersion } from "./app-version";

const withShell = () => {
  window.__CORVANE_INTERNALS__ = { invoke: vi.fn(), transformCallback: vi.fn(), unregisterCallback: vi.fn() };
};

describe("proxy record", () => {
  it.each([
    [{ scheme: "http", host: "proxy.corp", port: 8080 }, { scheme: "http", host: "proxy.corp", port: 8080 }],
    [{ scheme: "https", host: "10.0.0.1", port: 1 }, { scheme: "https", host: "10.0.0.1", port: 1 }],
    [{ scheme: "http", host: "p", port: 65535, user: "x" }, { scheme: "http", host: "p", port: 65535 }],
    [{ scheme: "http", host: "p", port: 0 }, null],
    [{ scheme: "http", host: "p", port: 65536 }, null],
    [{ scheme: "http", host: "p", port: 8080.5 }, null],
    [{ scheme: "http", host: "p", port: "8080" }, null],
    [{ scheme: "http", host: "", port: 8080 }, null],
    [{ scheme: "socks5", host: "p", port: 8080 }, null],
    [{ scheme: "HTTP", host: "p", port: 8080 }, null],
    [{ scheme: "http", host: "user@evil", port: 8080 }, null],
    [{ scheme: "http", host: "evil/path", port: 8080 }, null],
    [{ scheme: "http", host: "proxy corp", port: 8080 }, null],
    [{ scheme: "http", host: "proxy\n", port: 8080 }, null],
    // saved by a build that let a port or query into the host
    [{ scheme: "http", host: "proxy.corp:8080", port: 3128 }, null],
    [{ scheme: "http", host: "h:9#", port: 3128 }, null],
    [{ scheme: "http", host: "[2001:db8::1]", port: 3128 }, { scheme: "http", host: "[2001:db8::1]", port: 3128 }],
    [{ scheme: "http", port: 8080 }, null],
    [[1, 2], null],
    ["text", null],
  ])("stored %j reads as %j", (stored, expected) => {
    const store = createKvStore();
    store.set(PROXY_KEY, stored);
    expect(readProxyConfig(store)).toEqual(expected);
  });

  it("unparsable JSON reads as no proxy; write stores JSON text and null removes", () => {
    const store = createKvStore();
    store.set(PROXY_KEY, "{not json");
    expect(readProxyConfig(store)).toBeNull();
    writeProxyConfig({ scheme: "https", host: "p.corp", port: 3128 }, store);
    expect(localStorage.getItem(PROXY_KEY)).toBe('{"scheme":"https","host":"p.corp","port":3128}');
    writeProxyConfig(null, store);
    expect(localStorage.getItem(PROXY_KEY)).toBeNull();
    expect(store.getString(PROXY_KEY)).toBeNull();
  });
});

describe("the proxy record as the page follows it", () => {
  it("follows every save and clear, and keeps one identity while the record is the same", () => {
    const { result } = renderHook(() => useProxyConfig());
    expect(result.current).toBeNull();
    act(() => writeProxyConfig({ scheme: "http", host: "127.0.0.1", port: 9 }));
    expect(result.current).toEqual({ scheme: "http", host: "127.0.0.1", port: 9 });
    const seen = result.current;
    act(() => writeProxyConfig({ scheme: "http", host: "127.0.0.1", port: 9 }));
    expect(result.current).toBe(seen);
    act(() => writeProxyConfig(null));
    expect(result.current).toBeNull();
  });
});

describe("port text", () => {
  it.each([
    ["8080", 8080],
    ["1", 1],
    ["65535", 65535],
    ["0", null],
    ["65536", null],
    ["008080", 8080],
    ["99999999999999999999", null],
    [" 8080", null],
    ["8080 ", null],
    ["+80", null],
    ["8e3", null],
    ["80.0", null],
    ["0x50", null],
    ["８０", null],
    ["", null],
  ])("%j -> %j", (text, port) => expect(parsePortText(text)).toBe(port));
});

describe("stored switches", () => {
  it.each([
    [null, true],
    ["true", true],
    ["False", true],
    ["0", true],
    ["false", false],
  ])("notifications %j -> %s", (stored, on) => {
    const store = createKvStore();
    if (stored !== null) store.set(NOTIFICATIONS_KEY, stored);
    expect(readNotificationsEnabled(store)).toBe(on);
  });

  it.each([
    ["weekly", "launch"],
    [null, "launch"],
    ["hourly", "hourly"],
    ["manual", "manual"],
  ])("cadence %j -> %s", (text, cadence) => expect(parseUpdateCadence(text)).toBe(cadence));

  it.each([
    ["Beta", "stable"],
    ["beta", "beta"],
    [null, "stable"],
  ])("channel %j -> %s", (text, channel) => expect(parseUpdateChannel(text)).toBe(channel));

  it("high contrast sets the root attribute and stores the state; apply does not write", () => {
    const store = createKvStore();
    setHighContrast(true, store);
    expect(document.documentElement.getAttribute("data-contrast")).toBe("high");
    expect(localStorage.getItem(HIGH_CONTRAST_KEY)).toBe("true");
    setHighContrast(false, store);
    expect(document.documentElement.hasAttribute("data-contrast")).toBe(false);
    expect(getHighContrast(store)).toBe(false);

    localStorage.setItem(HIGH_CONTRAST_KEY, "true");
    const fresh = createKvStore();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    applyPersistedHighContrast(fresh);
    expect(document.documentElement.getAttribute("data-contrast")).toBe("high");
    expect(setItem).not.toHaveBeenCalled();
  });
});

describe("kvStore", () => {
  it("reads local storage at creation, before hydrate", () => {
    localStorage.setItem("launcher:coach:home", '{"status":"done","step":2}');
    const store = createKvStore();
    expect(store.getJSON("launcher:coach:home")).toEqual({ status: "done", step: 2 });
    expect(store.getJSON("absent")).toBeNull();
  });

  it("stores non-text values as JSON text", () => {
    const store = createKvStore();
    store.set("corvane:launcher:manifest-cache", { brisel: "0.2.0" });
    store.set("launcher:whatsnew:read:brisel:0.2.0", "1");
    expect(localStorage.getItem("corvane:launcher:manifest-cache")).toBe('{"brisel":"0.2.0"}');
    expect(store.getString("launcher:whatsnew:read:brisel:0.2.0")).toBe("1");
  });

  it("keeps working in memory when local storage fails, warning with the key", () => {
    const store = createKvStore();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(() => {
      throw new Error("gone");
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    store.set("corvane:launcher:notifications", "false");
    expect(store.getString("corvane:launcher:notifications")).toBe("false");
    expect(warn.mock.calls[0]![0]).toMatch(/^\[kvStore\] local storage write failed for corvane:launcher:notifications/);
    store.remove("corvane:launcher:notifications");
    expect(store.getString("corvane:launcher:notifications")).toBeNull();
    expect(warn.mock.calls[1]![0]).toMatch(/^\[kvStore\] local storage removal failed for corvane:launcher:notifications/);
  });

  it("outside the shell hydrates from local storage only, once", async () => {
    const load = vi.fn();
    const store = createKvStore({ loadStoreFile: load });
    localStorage.setItem("k", "v");
    await Promise.all([store.hydrate(), store.hydrate()]);
    expect(store.getString("k")).toBe("v");
    expect(load).not.toHaveBeenCalled();
  });

  it("inside the shell falls back with a warning when the store plug-in cannot load", async () => {
    withShell();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const load = vi.fn(() => Promise.reject(new Error("no mapping")));
    const store = createKvStore({ loadStoreFile: load });
    localStorage.setItem("late", "1");
    await store.hydrate();
    await store.hydrate();
    expect(load).toHaveBeenCalledTimes(1);
    expect(load).toHaveBeenCalledWith("corvane-layout.json");
    expect(warn.mock.calls[0]![0]).toBe("[kvStore] store plug-in load failed");
    expect(store.getString("late")).toBe("1");
  });

  it("the default loader fails in the shipped pages and local storage stays the store of record", async () => {
    withShell();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const store = createKvStore();
    await store.hydrate();
    expect(warn).toHaveBeenCalledWith("[kvStore] store plug-in load failed", expect.anything());
    store.set("a", "b");
    expect(localStorage.getItem("a")).toBe("b");
  });

  it("with a store file copies its entries and writes through to it", async () => {
    withShell();
    const file = new Map<string, unknown>([["corvane:launcher:manifest-cache", { drume: "0.3.0" }], ["t", "x"]]);
    const saves: string[] = [];
    const handle: StoreFileHandle = {
      entries: async () => [...file.entries()],
      set: async (k, v) => void file.set(k, v),
      delete: async (k) => file.delete(k),
      save: async () => void saves.push("save"),
    };
    const store = createKvStore({ loadStoreFile: async () => handle });
    await store.hydrate();
    expect(store.getString("corvane:launcher:manifest-cache")).toBe('{"drume":"0.3.0"}');
    store.set("n", "1");
    store.remove("t");
    await new Promise((r) => setTimeout(r, 0));
    expect([...file.keys()].sort()).toEqual(["corvane:launcher:manifest-cache", "n"]);
    expect(saves).toHaveLength(2);
    expect(localStorage.getItem("n")).toBe("1");
  });

  it("drops the store file when reading its entries fails", async () => {
    withShell();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const set = vi.fn(async () => undefined);
    const handle: StoreFileHandle = { entries: () => Promise.reject(new Error("corrupt")), set, delete: vi.fn(), save: vi.fn() };
    const store = createKvStore({ loadStoreFile: async () => handle });
    await store.hydrate();
    store.set("x", "y");
    expect(set).not.toHaveBeenCalled();
    expect(localStorage.getItem("x")).toBe("y");
  });
});

describe("useInstallId", () => {
  it("stores one id on a first run and returns it on every later run", async () => {
    const first = createKvStore();
    const a = renderHook(() => useInstallId(first));
    await act(async () => undefined);
    const id = a.result.current;
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(localStorage.getItem(INSTALL_ID_KEY)).toBe(id);
    a.rerender();
    expect(a.result.current).toBe(id);

    const later = createKvStore();
    const b = renderHook(() => useInstallId(later));
    await act(async () => undefined);
    expect(b.result.current).toBe(id);
  });

  it("falls back to the version-4 pattern without the web view's UUID function", async () => {
    Object.defineProperty(crypto, "randomUUID", { value: undefined, configurable: true });
    try {
      const store = createKvStore();
      const { result } = renderHook(() => useInstallId(store));
      expect(result.current).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    } finally {
      delete (crypto as { randomUUID?: unknown }).randomUUID;
    }
  });
});

describe("useFirstVisit", () => {
  it("is first until marked, and reset brings it back", () => {
    const store = createKvStore();
    function Probe() {
      const v = useFirstVisit("corvane:launcher:first-visit-seen", store);
      return (
        <button data-first={String(v.firstVisit)} onClick={v.firstVisit ? v.markVisited : v.resetForTesting}>
          x
        </button>
      );
    }
    const { getByRole } = render(<Probe />);
    expect(getByRole("button").dataset.first).toBe("true");
    act(() => getByRole("button").click());
    expect(getByRole("button").dataset.first).toBe("false");
    expect(localStorage.getItem("corvane:launcher:first-visit-seen")).toBe("1");
    act(() => getByRole("button").click());
    expect(getByRole("button").dataset.first).toBe("true");
    expect(localStorage.getItem("corvane:launcher:first-visit-seen")).toBeNull();
  });
});

describe("installed versions", () => {
  it("records what the launcher installed, falls back to the catalogue's version and follows changes", () => {
    const { result } = renderHook(() => useInstalledVersions());
    const brisel = { key: "brisel", version: "0.1.0" };
    expect(installedVersionOf(brisel)).toBe("0.1.0");
    act(() => recordInstalledVersion("brisel", "0.2.0"));
    expect(kvStore.getString(INSTALLED_VERSIONS_KEY)).toBe('{"brisel":"0.2.0"}');
    expect(installedVersionOf(brisel)).toBe("0.2.0");
    expect(result.current).toEqual({ brisel: "0.2.0" });
    const seen = result.current;
    act(() => recordInstalledVersion("brisel", "0.2.0"));
    expect(result.current).toBe(seen);
    act(() => forgetInstalledVersion("brisel"));
    expect(result.current).toEqual({});
    expect(installedVersionOf(brisel)).toBe("0.1.0");
    kvStore.remove(INSTALLED_VERSIONS_KEY);
  });

  it.each([
    ["not JSON", "{"],
    ["a list", '["0.2.0"]'],
    ["a number", '{"brisel":2}'],
    ["an empty text", '{"brisel":""}'],
  ])("a stored record that is %s reads as nothing recorded", (_, text) => {
    kvStore.set(INSTALLED_VERSIONS_KEY, text);
    expect(readInstalledVersions()).toEqual({});
    kvStore.remove(INSTALLED_VERSIONS_KEY);
  });
});

describe("the program's version", () => {
  const served = (content: string | null) => {
    const doc = document.implementation.createHTMLDocument("page");
    if (content !== null) doc.head.innerHTML = `<meta name="corvane-app-version" content="${content}">`;
    return servedAppVersion(doc);
  };

  it.each([
    ["0.2.0-beta.1", "0.2.0-beta.1"],
    ["1.4.0", "1.4.0"],
    ["1.0.0+build.7", "1.0.0+build.7"],
    // A page served without the program's version: its placeholder, or nothing at all.
    ["__CORVANE_APP_VERSION__", undefined],
    ["", undefined],
    ["v1.0", undefined],
    [null, undefined],
  ])("a page served with %j carries %j", (content, want) => {
    expect(served(content)).toBe(want);
  });

  it("is taken from the page when it carries one, without asking the shell", async () => {
    const getVersion = vi.fn(async () => "9.9.9");
    window.__CORVANE__ = { app: { getVersion } };
    const meta = document.createElement("meta");
    meta.name = "corvane-app-version";
    meta.content = "0.2.0-beta.1";
    document.head.append(meta);
    try {
      expect(await getAppVersion()).toBe("0.2.0-beta.1");
      expect(getVersion).not.toHaveBeenCalled();
    } finally {
      meta.remove();
      delete window.__CORVANE__;
    }
  });
});
