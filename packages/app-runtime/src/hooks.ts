import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import {
  INSTALL_ID_KEY,
  kvStore,
  readInstalledVersions,
  readProxyConfig,
  subscribeInstalledVersions,
  subscribeProxyConfig,
  type KvStore,
  type ProxyConfig,
} from "./storage";

/** A random UUID: the web view's own when it has one, else a version-4 pattern. */
export function generateUuid(): string {
  const c = typeof globalThis.crypto !== "undefined" ? globalThis.crypto : undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".replace(/[xy]/g, (ch) => {
    const r = Math.floor(Math.random() * 16);
    return (ch === "x" ? r : (r & 0x3) | 0x8).toString(16);
  });
}

/** This installation's id: stable for the page's life, and across runs once stored. */
export function useInstallId(store: KvStore = kvStore): string {
  const [id] = useState(() => {
    const stored = store.getString(INSTALL_ID_KEY);
    return stored ? stored : generateUuid();
  });
  useEffect(() => {
    let live = true;
    void store.hydrate().then(() => {
      if (!live) return;
      if (!store.getString(INSTALL_ID_KEY)) store.set(INSTALL_ID_KEY, id);
    });
    return () => {
      live = false;
    };
  }, [id, store]);
  return id;
}

export interface FirstVisit {
  firstVisit: boolean;
  markVisited(): void;
  resetForTesting(): void;
}

export function useFirstVisit(key: string, store: KvStore = kvStore): FirstVisit {
  const [firstVisit, setFirstVisit] = useState(() => store.getString(key) !== "1");
  useEffect(() => {
    setFirstVisit(store.getString(key) !== "1");
  }, [key, store]);
  const markVisited = useCallback(() => {
    store.set(key, "1");
    setFirstVisit(false);
  }, [key, store]);
  const resetForTesting = useCallback(() => {
    store.remove(key);
    setFirstVisit(true);
  }, [key, store]);
  return { firstVisit, markVisited, resetForTesting };
}

let installedSnapshot: { text: string; record: Readonly<Record<string, string>> } | null = null;

function installedVersionsSnapshot(): Readonly<Record<string, string>> {
  const record = readInstalledVersions();
  const text = JSON.stringify(record);
  // The same versions keep one identity, so consumers re-render only on a change.
  if (installedSnapshot?.text !== text) installedSnapshot = { text, record };
  return installedSnapshot.record;
}

/** The versions the launcher installed, by product key; follows every change in this page. */
export function useInstalledVersions(): Readonly<Record<string, string>> {
  return useSyncExternalStore(subscribeInstalledVersions, installedVersionsSnapshot, installedVersionsSnapshot);
}

let proxySnapshot: { text: string; config: ProxyConfig | null } | null = null;

function proxyConfigSnapshot(): ProxyConfig | null {
  const config = readProxyConfig();
  const text = JSON.stringify(config);
  if (proxySnapshot?.text !== text) proxySnapshot = { text, config };
  return proxySnapshot.config;
}

/** The stored proxy record (null: none or not valid); follows every save and clear in this page. */
export function useProxyConfig(): ProxyConfig | null {
  return useSyncExternalStore(subscribeProxyConfig, proxyConfigSnapshot, proxyConfigSnapshot);
}
