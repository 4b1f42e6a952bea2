// The pages' one key-value store. Reads come from an in-memory map filled from
// local storage when this module loads, so every page can read during its first
// render; writes go through to the backing stores at once. Storage failures never
// reach the caller: they are logged and the map keeps the new value.
import { proxyHostProblem } from "./proxy-host";
import { internalPageApi } from "./shell";

// ---- keys (the complete list the pages use) --------------------------------

export const PROXY_KEY = "corvane:launcher:proxy";
export const MANIFEST_CACHE_KEY = "corvane:launcher:manifest-cache";
export const NOTIFICATIONS_KEY = "corvane:launcher:notifications";
export const FIRST_VISIT_KEY = "corvane:launcher:first-visit-seen";
export const ACTIVITY_BAR_EXPANDED_KEY = "corvane:launcher-activity-bar-expanded";
export const INSTALL_ID_KEY = "corvane:install-id";
export const HIGH_CONTRAST_KEY = "corvane:shell:high-contrast";
export const UPDATE_CADENCE_KEY = "launcher:update:cadence";
export const UPDATE_CHANNEL_KEY_PREFIX = "launcher:update:channel:";
export const WHATS_NEW_CACHE_KEY = "launcher:whatsnew:cache";
export const WHATS_NEW_READ_KEY_PREFIX = "launcher:whatsnew:read:";
export const COACH_HOME_KEY = "launcher:coach:home";
/** Product key to the version the launcher itself last installed or updated it to. */
export const INSTALLED_VERSIONS_KEY = "corvane:launcher:installed-versions";

export function updateChannelKey(productKey: string): string {
  return UPDATE_CHANNEL_KEY_PREFIX + productKey;
}

export function whatsNewReadKey(productKey: string, version: string): string {
  return `${WHATS_NEW_READ_KEY_PREFIX}${productKey}:${version}`;
}

export type UpdateCadence = "launch" | "hourly" | "daily" | "manual";
export type UpdateChannel = "stable" | "beta";

const CADENCES: readonly string[] = ["launch", "hourly", "daily", "manual"];

/** A stored cadence text; anything but the four values reads as "launch". */
export function parseUpdateCadence(text: string | null): UpdateCadence {
  return text !== null && CADENCES.includes(text) ? (text as UpdateCadence) : "launch";
}

/** A stored channel text; anything but "beta" reads as "stable". */
export function parseUpdateChannel(text: string | null): UpdateChannel {
  return text === "beta" ? "beta" : "stable";
}

// ---- the store -------------------------------------------------------------

/** The shell store plug-in's handle on one store file. */
export interface StoreFileHandle {
  entries(): Promise<Array<[string, unknown]>>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<unknown>;
  save(): Promise<void>;
}

export type StoreFileLoader = (path: string) => Promise<StoreFileHandle>;

export const STORE_FILE = "corvane-layout.json";

// The store plug-in's page module. The pages ship no mapping for it, so the import
// fails and local storage is the store of record; it is still tried once per load.
const STORE_PLUGIN_MODULE = "@corvane-shell/plugin-store";

const defaultStoreLoader: StoreFileLoader = async (path) => {
  const spec = STORE_PLUGIN_MODULE;
  const mod = (await import(/* @vite-ignore */ spec)) as { load?: StoreFileLoader };
  if (typeof mod.load !== "function") throw new Error("store plug-in module has no load");
  return mod.load(path);
};

function warn(operation: string, reason?: unknown): void {
  console.warn(`[kvStore] ${operation}`, reason ?? "");
}

function asText(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value);
}

function browserStorage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export interface KvStore {
  hydrate(): Promise<void>;
  getString(key: string): string | null;
  getJSON<T = unknown>(key: string): T | null;
  set(key: string, value: unknown): void;
  remove(key: string): void;
}

export function createKvStore(options: { loadStoreFile?: StoreFileLoader } = {}): KvStore {
  const loadStoreFile = options.loadStoreFile ?? defaultStoreLoader;
  const map = new Map<string, string>();
  let handle: StoreFileHandle | null = null;
  let hydration: Promise<void> | null = null;

  const fillFromLocalStorage = () => {
    try {
      const storage = browserStorage();
      if (!storage) throw new Error("local storage unavailable");
      for (let i = 0; i < storage.length; i += 1) {
        const key = storage.key(i);
        if (key === null) continue;
        const value = storage.getItem(key);
        if (value !== null) map.set(key, value);
      }
    } catch (reason) {
      warn("local storage hydrate failed", reason);
    }
  };

  const writeThrough = (key: string, op: "set" | "delete", value?: string) => {
    const h = handle;
    if (!h) return;
    const work = op === "set" ? h.set(key, value) : h.delete(key);
    void work
      .then(() => h.save())
      .catch((reason: unknown) => warn(`store plug-in ${op} failed for ${key}`, reason));
  };

  fillFromLocalStorage();

  return {
    hydrate() {
      hydration ??= (async () => {
        if (!internalPageApi()) {
          fillFromLocalStorage();
          return;
        }
        let opened: StoreFileHandle;
        try {
          opened = await loadStoreFile(STORE_FILE);
        } catch (reason) {
          warn("store plug-in load failed", reason);
          fillFromLocalStorage();
          return;
        }
        try {
          const entries = await opened.entries();
          for (const [key, value] of entries) map.set(key, asText(value));
          handle = opened;
        } catch (reason) {
          warn("store plug-in entries failed", reason);
          handle = null;
          fillFromLocalStorage();
        }
      })();
      return hydration;
    },

    getString(key) {
      return map.get(key) ?? null;
    },

    getJSON<T>(key: string): T | null {
      const text = map.get(key);
      if (text === undefined) return null;
      try {
        return JSON.parse(text) as T;
      } catch {
        return null;
      }
    },

    set(key, value) {
      const text = asText(value);
      map.set(key, text);
      try {
        const storage = browserStorage();
        if (!storage) throw new Error("local storage unavailable");
        storage.setItem(key, text);
      } catch (reason) {
        warn(`local storage write failed for ${key}`, reason);
      }
      writeThrough(key, "set", text);
    },

    remove(key) {
      map.delete(key);
      try {
        const storage = browserStorage();
        if (!storage) throw new Error("local storage unavailable");
        storage.removeItem(key);
      } catch (reason) {
        warn(`local storage removal failed for ${key}`, reason);
      }
      writeThrough(key, "delete");
    },
  };
}

export const kvStore: KvStore = createKvStore();

// Listeners of one stored record, told after each change this page makes to it.
function changeSignal() {
  const listeners = new Set<() => void>();
  return {
    notify(): void {
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// ---- typed accessors -------------------------------------------------------

export interface ProxyConfig {
  scheme: "http" | "https";
  host: string;
  port: number;
}

/** A host that could change where a proxy URL points ("user@host", "host:port", "host/path", spaces) is refused. */
function isAcceptableProxyHost(host: unknown): host is string {
  return typeof host === "string" && proxyHostProblem(host) === null;
}

/** Applies the proxy record's rules to any value: the three fields, or null. */
export function toProxyConfig(value: unknown): ProxyConfig | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const { scheme, host, port } = value as Record<string, unknown>;
  if (scheme !== "http" && scheme !== "https") return null;
  if (!isAcceptableProxyHost(host)) return null;
  if (typeof port !== "number" || !Number.isInteger(port) || port < 1 || port > 65535) return null;
  return { scheme, host, port };
}

/**
 * A port typed as text: ASCII digits only (no sign, blank, exponent or fraction),
 * 1 to 65535; anything else is null.
 */
export function parsePortText(text: string): number | null {
  if (!/^[0-9]+$/.test(text)) return null;
  const port = Number(text);
  return port >= 1 && port <= 65535 ? port : null;
}

export function readProxyConfig(store: KvStore = kvStore): ProxyConfig | null {
  return toProxyConfig(store.getJSON(PROXY_KEY));
}

const proxyChanges = changeSignal();

export function writeProxyConfig(config: ProxyConfig | null, store: KvStore = kvStore): void {
  if (config === null) store.remove(PROXY_KEY);
  else store.set(PROXY_KEY, JSON.stringify(config));
  proxyChanges.notify();
}

/** Calls `listener` after every write of the proxy record in this page. */
export function subscribeProxyConfig(listener: () => void): () => void {
  return proxyChanges.subscribe(listener);
}

export function readNotificationsEnabled(store: KvStore = kvStore): boolean {
  return store.getString(NOTIFICATIONS_KEY) !== "false";
}

export function getHighContrast(store: KvStore = kvStore): boolean {
  return store.getString(HIGH_CONTRAST_KEY) === "true";
}

function applyContrast(on: boolean): void {
  if (typeof document === "undefined") return;
  if (on) document.documentElement.setAttribute("data-contrast", "high");
  else document.documentElement.removeAttribute("data-contrast");
}

export function setHighContrast(on: boolean, store: KvStore = kvStore): void {
  applyContrast(on);
  store.set(HIGH_CONTRAST_KEY, on ? "true" : "false");
}

/** Applies the stored state to the document root without writing. */
export function applyPersistedHighContrast(store: KvStore = kvStore): void {
  applyContrast(getHighContrast(store));
}

// ---- installed versions ----------------------------------------------------
// The catalogue's version says nothing about what is on this machine; the version
// the launcher itself installed does. A product installed some other way has no
// entry and reads as the catalogue's version.

const installedVersionChanges = changeSignal();

/** The recorded versions by product key; entries that are not text are left out. */
export function readInstalledVersions(store: KvStore = kvStore): Record<string, string> {
  const value = store.getJSON(INSTALLED_VERSIONS_KEY);
  const record: Record<string, string> = {};
  if (value === null || typeof value !== "object" || Array.isArray(value)) return record;
  for (const [key, version] of Object.entries(value)) if (typeof version === "string" && version) record[key] = version;
  return record;
}

export function recordInstalledVersion(productKey: string, version: string, store: KvStore = kvStore): void {
  const record = readInstalledVersions(store);
  if (record[productKey] === version) return;
  record[productKey] = version;
  store.set(INSTALLED_VERSIONS_KEY, JSON.stringify(record));
  installedVersionChanges.notify();
}

/** Drops a product's entry (its install check read it as not installed). */
export function forgetInstalledVersion(productKey: string, store: KvStore = kvStore): void {
  const record = readInstalledVersions(store);
  if (!(productKey in record)) return;
  delete record[productKey];
  store.set(INSTALLED_VERSIONS_KEY, JSON.stringify(record));
  installedVersionChanges.notify();
}

/** The version to treat as installed: the launcher's own record, else the catalogue's. */
export function installedVersionOf(
  product: { key: string; version: string },
  record: Readonly<Record<string, string>> = readInstalledVersions(),
): string {
  return record[product.key] ?? product.version;
}

/** Calls `listener` after every change of the recorded versions in this page. */
export function subscribeInstalledVersions(listener: () => void): () => void {
  return installedVersionChanges.subscribe(listener);
}
