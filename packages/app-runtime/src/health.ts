// Bridge health of the catalogue products. One poller serves every component of a
// page load: several pollers would exceed the native per-command rate check and
// make the statuses flicker between passes.
import { useCallback, useSyncExternalStore } from "react";
import {
  PRODUCTS,
  SERVICE_HEALTH_PORT,
  someProductSeenInstalled,
  subscribeInstallationsSeen,
  type HealthRecord,
  type Product,
} from "./catalogue";
import { corvaneHealthProbe } from "./commands";
import { readInstalledVersions, subscribeInstalledVersions } from "./storage";

export const HEALTH_POLL_INTERVAL_MS = 5000;

export type PortProbe = (port: number) => Promise<boolean>;

async function probeViaCore(port: number): Promise<boolean> {
  try {
    const result = await corvaneHealthProbe(port);
    return result.ok && result.value !== null && typeof result.value === "object" && result.value.reachable === true;
  } catch {
    return false;
  }
}

export function initialHealthRecord(products: readonly Product[] = PRODUCTS): HealthRecord {
  const record: HealthRecord = {};
  for (const p of products) record[p.key] = p.bridgePort == null ? "healthy" : "unreachable";
  return record;
}

/** One pass: the shared port first, then every product's own port in parallel. */
export async function runHealthPass(probe: PortProbe, products: readonly Product[] = PRODUCTS): Promise<HealthRecord> {
  const shared = await probe(SERVICE_HEALTH_PORT).catch(() => false);
  const own = await Promise.all(
    products.map((p) => (p.bridgePort == null ? Promise.resolve(false) : probe(p.bridgePort).catch(() => false))),
  );
  const record: HealthRecord = {};
  products.forEach((p, i) => {
    record[p.key] = p.bridgePort == null || shared || own[i] ? "healthy" : "unreachable";
  });
  return record;
}

export interface HealthPoller {
  subscribe(listener: () => void): () => void;
  getSnapshot(): HealthRecord;
  /** Whether a pass has ended since the poller was made: before it, the record is only the start value. */
  hasPassed(): boolean;
}

function sameRecord(a: HealthRecord, b: HealthRecord): boolean {
  const keys = Object.keys(b);
  return keys.length === Object.keys(a).length && keys.every((k) => a[k] === b[k]);
}

/** Whether the page is seen; the document's visibility by default. */
export interface PageVisibility {
  hidden(): boolean;
  /** Calls `onChange` whenever `hidden()` may have changed; returns the unsubscribe. */
  watch(onChange: () => void): () => void;
}

export const documentVisibility: PageVisibility = {
  hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
  watch(onChange) {
    if (typeof document === "undefined") return () => {};
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  },
};

export interface HealthPollerOptions {
  probe?: PortProbe;
  products?: readonly Product[];
  intervalMs?: number;
  visibility?: PageVisibility;
}

/**
 * Runs passes while anyone listens and the page is seen: one at the first subscription, then on a
 * repeating timer that does not wait for the previous pass (the later-finishing pass wins). Passes that
 * finish after the last listener left are dropped. While the page is hidden (the window closed to the
 * tray) nobody sees the result, so the timer stops; it starts again with a pass at once when the page
 * is shown.
 */
export function createHealthPoller(options: HealthPollerOptions = {}): HealthPoller {
  const probe = options.probe ?? probeViaCore;
  const products = options.products ?? PRODUCTS;
  const intervalMs = options.intervalMs ?? HEALTH_POLL_INTERVAL_MS;
  const visibility = options.visibility ?? documentVisibility;
  const listeners = new Set<() => void>();
  let record = initialHealthRecord(products);
  let timer: ReturnType<typeof setInterval> | null = null;
  let unwatch: (() => void) | null = null;
  let generation = 0;
  let passed = false;

  const pass = () => {
    const mine = generation;
    void runHealthPass(probe, products).then((next) => {
      if (mine !== generation || listeners.size === 0) return;
      const first = !passed;
      passed = true;
      // An unchanged record keeps its identity, so an idle window re-renders nothing;
      // the first pass is news even when it confirms the start value.
      if (sameRecord(record, next) && !first) return;
      if (!sameRecord(record, next)) record = next;
      for (const l of [...listeners]) l();
    });
  };
  const start = () => {
    if (timer !== null || visibility.hidden()) return;
    pass();
    timer = setInterval(pass, intervalMs);
  };
  const pause = () => {
    if (timer === null) return;
    clearInterval(timer);
    timer = null;
  };
  const visibilityChanged = () => {
    if (listeners.size === 0) return;
    if (visibility.hidden()) pause();
    else start();
  };

  return {
    subscribe(listener) {
      listeners.add(listener);
      if (unwatch === null) {
        unwatch = visibility.watch(visibilityChanged);
        start();
      }
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0 && unwatch !== null) {
          unwatch();
          unwatch = null;
          pause();
          generation += 1;
        }
      };
    },
    getSnapshot: () => record,
    hasPassed: () => passed,
  };
}

let shared: HealthPoller | null = null;

/** The page load's one poller. */
export function sharedHealthPoller(): HealthPoller {
  shared ??= createHealthPoller();
  return shared;
}

/** Test hook: forget the page load's poller so the next use builds a fresh one. */
export function resetSharedHealthPollerForTesting(): void {
  shared = null;
}

/** The current health record, kept fresh while the component is shown. */
export function useProductHealth(poller: HealthPoller = sharedHealthPoller()): HealthRecord {
  return useSyncExternalStore(poller.subscribe, poller.getSnapshot, poller.getSnapshot);
}

/** The Bridges as the status bar names them; "none" while no Bridge is to be expected (no product installed). */
export type BridgesStatus = "connecting" | "online" | "offline" | "none";

/**
 * Online while some product's Bridge answers, connecting before the first pass ends; when none
 * answers, offline where a Bridge is expected, and "none" where nothing is installed to run one.
 */
export function bridgesStatus(
  record: HealthRecord,
  passed: boolean,
  products: readonly Product[] = PRODUCTS,
  bridgeExpected = true,
): BridgesStatus {
  if (!passed) return "connecting";
  if (products.some((p) => p.bridgePort != null && record[p.key] !== undefined && record[p.key] !== "unreachable")) return "online";
  return bridgeExpected ? "offline" : "none";
}

/** A Bridge is expected once some product is known to be installed: found by a check, or installed by the launcher. */
function bridgeExpected(): boolean {
  return someProductSeenInstalled() || Object.keys(readInstalledVersions()).length > 0;
}

/** The Bridges' status from the page load's poller and what is known to be installed. */
export function useBridgesStatus(poller: HealthPoller = sharedHealthPoller()): BridgesStatus {
  const subscribe = useCallback(
    (listener: () => void) => {
      const off = [poller.subscribe(listener), subscribeInstallationsSeen(listener), subscribeInstalledVersions(listener)];
      return () => off.forEach((f) => f());
    },
    [poller],
  );
  const snapshot = () => bridgesStatus(poller.getSnapshot(), poller.hasPassed(), PRODUCTS, bridgeExpected());
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}
