// Bridge health of the catalogue products. One poller serves every component of a
// page load: several pollers would exceed the native per-command rate check and
// make the statuses flicker between passes.
import { useCallback, useEffect, useSyncExternalStore } from "react";
import {
  checkUncheckedProducts,
  everyProductChecked,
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

/**
 * What holds a port, as the core's probe tells: "bridge", a Bridge that answers its health route;
 * "other", a program that accepts connections there but does not answer as a Bridge; "free", neither
 * (nothing listens, or a Bridge is still starting).
 */
export type PortState = "bridge" | "other" | "free";

/** A probe of one port; `true` and `false` stand for "bridge" and "free". */
export type PortProbe = (port: number) => Promise<PortState | boolean>;

function portState(answer: PortState | boolean): PortState {
  if (answer === true) return "bridge";
  if (answer === "bridge" || answer === "other") return answer;
  return "free";
}

/** What the core's probe says holds `port`: a Bridge only when its health route answered as one. */
export async function probePortState(port: number): Promise<PortState> {
  try {
    const result = await corvaneHealthProbe(port);
    if (!result.ok || result.value === null || typeof result.value !== "object") return "free";
    const { listener } = result.value;
    return listener === "bridge" || listener === "other" ? listener : "free";
  } catch {
    return "free";
  }
}

export function initialHealthRecord(products: readonly Product[] = PRODUCTS): HealthRecord {
  const record: HealthRecord = {};
  for (const p of products) record[p.key] = p.bridgePort == null ? "healthy" : "unreachable";
  return record;
}

export interface HealthPass {
  record: HealthRecord;
  /** The products whose own Bridge port another program holds, in catalogue order. */
  portsInUse: string[];
}

/** One pass: the shared port first, then every product's own port in parallel. */
export async function runHealthPass(probe: PortProbe, products: readonly Product[] = PRODUCTS): Promise<HealthPass> {
  const ask = (port: number) =>
    probe(port)
      .then(portState)
      .catch((): PortState => "free");
  const shared = (await ask(SERVICE_HEALTH_PORT)) === "bridge";
  const own = await Promise.all(products.map((p) => (p.bridgePort == null ? Promise.resolve<PortState>("free") : ask(p.bridgePort))));
  const record: HealthRecord = {};
  products.forEach((p, i) => {
    record[p.key] = p.bridgePort == null || shared || own[i] === "bridge" ? "healthy" : "unreachable";
  });
  return { record, portsInUse: products.filter((_, i) => own[i] === "other").map((p) => p.key) };
}

export interface HealthPoller {
  subscribe(listener: () => void): () => void;
  getSnapshot(): HealthRecord;
  /** Whether a pass has ended since the poller was made: before it, the record is only the start value. */
  hasPassed(): boolean;
  /** The last pass's products whose own port another program holds (one identity while unchanged). */
  portsInUse(): readonly string[];
}

function sameRecord(a: HealthRecord, b: HealthRecord): boolean {
  const keys = Object.keys(b);
  return keys.length === Object.keys(a).length && keys.every((k) => a[k] === b[k]);
}

const NO_PORTS: readonly string[] = Object.freeze([]);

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
  const probe = options.probe ?? probePortState;
  const products = options.products ?? PRODUCTS;
  const intervalMs = options.intervalMs ?? HEALTH_POLL_INTERVAL_MS;
  const visibility = options.visibility ?? documentVisibility;
  const listeners = new Set<() => void>();
  let record = initialHealthRecord(products);
  let timer: ReturnType<typeof setInterval> | null = null;
  let unwatch: (() => void) | null = null;
  let generation = 0;
  let passed = false;
  let inUse = NO_PORTS;

  const pass = () => {
    const mine = generation;
    void runHealthPass(probe, products).then(({ record: next, portsInUse }) => {
      if (mine !== generation || listeners.size === 0) return;
      const first = !passed;
      passed = true;
      const inUseChanged = portsInUse.join(",") !== inUse.join(",");
      if (inUseChanged) inUse = portsInUse.length === 0 ? NO_PORTS : Object.freeze(portsInUse);
      // An unchanged record keeps its identity, so an idle window re-renders nothing;
      // the first pass is news even when it confirms the start value.
      if (sameRecord(record, next) && !first && !inUseChanged) return;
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
    portsInUse: () => inUse,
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

/** Whether the page load's first health pass has ended: before it, no Bridge's state is known. */
export function useHealthPassed(poller: HealthPoller = sharedHealthPoller()): boolean {
  const snapshot = () => poller.hasPassed();
  return useSyncExternalStore(poller.subscribe, snapshot, snapshot);
}

/** The products whose own Bridge port another program holds, as the last pass found. */
export function usePortsInUse(poller: HealthPoller = sharedHealthPoller()): readonly Product[] {
  const keys = useSyncExternalStore(poller.subscribe, poller.portsInUse, poller.portsInUse);
  return PRODUCTS.filter((p) => keys.includes(p.key));
}

/** The Bridges as the status bar names them; "none" while no Bridge is to be expected (no product installed). */
export type BridgesStatus = "checking" | "online" | "offline" | "none";

/**
 * Online while some product's Bridge answers, checking before the first pass ends; when none
 * answers, offline where a Bridge is expected, "none" where nothing is installed to run one, and
 * checking while what is installed is not known yet (`bridgeExpected` null).
 */
export function bridgesStatus(
  record: HealthRecord,
  passed: boolean,
  products: readonly Product[] = PRODUCTS,
  bridgeExpected: boolean | null = true,
): BridgesStatus {
  if (!passed) return "checking";
  if (products.some((p) => p.bridgePort != null && record[p.key] !== undefined && record[p.key] !== "unreachable")) return "online";
  if (bridgeExpected === null) return "checking";
  return bridgeExpected ? "offline" : "none";
}

/**
 * A Bridge is expected once some product is known to be installed: found by a check, or installed
 * by the launcher. It is not once a check of this page load has answered for every product and
 * found none; until then it is not known (null).
 */
function bridgeExpected(): boolean | null {
  if (someProductSeenInstalled() || Object.keys(readInstalledVersions()).length > 0) return true;
  return everyProductChecked() ? false : null;
}

/**
 * The Bridges' status from the page load's poller and what is known to be installed. Where no
 * Bridge answers and no page has checked what is installed, it checks, so that the status does
 * not stay "checking".
 */
export function useBridgesStatus(poller: HealthPoller = sharedHealthPoller()): BridgesStatus {
  const subscribe = useCallback(
    (listener: () => void) => {
      const off = [poller.subscribe(listener), subscribeInstallationsSeen(listener), subscribeInstalledVersions(listener)];
      return () => off.forEach((f) => f());
    },
    [poller],
  );
  const snapshot = () => bridgesStatus(poller.getSnapshot(), poller.hasPassed(), PRODUCTS, bridgeExpected());
  const status = useSyncExternalStore(subscribe, snapshot, snapshot);
  const unknown = useHealthPassed(poller) && status === "checking";
  useEffect(() => {
    if (unknown) checkUncheckedProducts();
  }, [unknown]);
  return status;
}
