// Health of the Bridge rows and of the development builds, for the Bridges tab.
//
// One poller serves the page load, like the catalogue's health poller: the
// native probe allows 10 calls a second, and the app shell's poller already
// spends five every 5 s. A pass therefore starts at most once per interval,
// however often the tab is left and opened again; reopening it within the
// interval shows the last pass instead of probing again. While the page is
// hidden (the window closed to the tray) nobody sees the rows, so the timer
// stops; shown again, the next pass follows the same rule: at once when the
// interval is up, else when it is.
import {
  checkInstallationStatus,
  COMING_SOON_PRODUCTS,
  documentVisibility,
  probePortState,
  PRODUCTS,
  type InstallationState,
  type PageVisibility,
  type PortState,
} from "@corvane/app-runtime";

export const BRIDGE_POLL_INTERVAL_MS = 5000;

/** "in-use": another program holds the port and does not answer as a Bridge. */
export type BridgeHealth = "pending" | "healthy" | "unreachable" | "in-use";

export interface BridgeRow {
  key: string;
  name: string;
  port: number;
}

export type DevBuildSignal = "bridge" | "installed" | "none" | "unknown";

export interface DevBuildStatus {
  key: string;
  name: string;
  bridgePort: number;
  bridgeReachable: boolean;
  installation: InstallationState;
  discovered: boolean;
  signal: DevBuildSignal;
}

export interface DevBuildProduct {
  key: string;
  name: string;
  bridgePort: number;
  bundleId: string;
}

/** Every catalogue product with a Bridge port, in catalogue order. */
export const BRIDGE_ROWS: readonly BridgeRow[] = PRODUCTS.flatMap((p) =>
  p.bridgePort == null ? [] : [{ key: p.key, name: p.name, port: p.bridgePort }],
);

export interface BridgeSnapshot {
  health: Readonly<Record<string, BridgeHealth>>;
  devBuilds: readonly DevBuildStatus[];
  /** When the pass behind `health` started (the poller's clock); -Infinity before the first. */
  startedAt: number;
}

/** A probe of one port; `true` and `false` stand for "bridge" and "free". */
export type Probe = (port: number) => Promise<PortState | boolean>;
export type InstallCheck = (bundleId: string) => Promise<InstallationState>;

function rowHealth(state: PortState | boolean): BridgeHealth {
  if (state === true || state === "bridge") return "healthy";
  return state === "other" ? "in-use" : "unreachable";
}

export function devBuildStatus(product: DevBuildProduct, reachable: boolean, installation: InstallationState): DevBuildStatus {
  const signal: DevBuildSignal = reachable
    ? "bridge"
    : installation === "installed"
      ? "installed"
      : installation === "unknown"
        ? "unknown"
        : "none";
  return {
    key: product.key,
    name: product.name,
    bridgePort: product.bridgePort,
    bridgeReachable: reachable,
    installation,
    discovered: signal === "bridge" || signal === "installed",
    signal,
  };
}

function pendingSnapshot(rows: readonly BridgeRow[]): BridgeSnapshot {
  return { health: Object.fromEntries(rows.map((r) => [r.key, "pending" as const])), devBuilds: [], startedAt: -Infinity };
}

export interface BridgePoller {
  subscribe(listener: () => void): () => void;
  getSnapshot(): BridgeSnapshot;
  /** The poller's clock, to compare with `startedAt`. */
  now(): number;
}

export interface BridgePollerOptions {
  probe?: Probe;
  checkInstallation?: InstallCheck;
  rows?: readonly BridgeRow[];
  devProducts?: readonly DevBuildProduct[];
  intervalMs?: number;
  now?: () => number;
  visibility?: PageVisibility;
}

export function createBridgePoller(options: BridgePollerOptions = {}): BridgePoller {
  const probe = options.probe ?? probePortState;
  const checkInstallation = options.checkInstallation ?? checkInstallationStatus;
  const rows = options.rows ?? BRIDGE_ROWS;
  const devProducts = options.devProducts ?? COMING_SOON_PRODUCTS;
  const intervalMs = options.intervalMs ?? BRIDGE_POLL_INTERVAL_MS;
  const now = options.now ?? (() => Date.now());
  const visibility = options.visibility ?? documentVisibility;
  const listeners = new Set<() => void>();
  let snapshot = pendingSnapshot(rows);
  let snapshotStartedAt = -Infinity;
  let lastStartAt = -Infinity;
  let generation = 0;
  let delay: ReturnType<typeof setTimeout> | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;

  const publish = (next: BridgeSnapshot) => {
    snapshot = next;
    for (const l of [...listeners]) l();
  };

  const pass = () => {
    const mine = generation;
    const startedAt = now();
    lastStartAt = startedAt;
    const health = Promise.all(rows.map((r) => probe(r.port).then(rowHealth, (): BridgeHealth => "unreachable")));
    const dev = Promise.all(
      devProducts.map(async (p) => {
        const [state, installation] = await Promise.all([
          probe(p.bridgePort).then(rowHealth, (): BridgeHealth => "unreachable"),
          checkInstallation(p.bundleId).catch((): InstallationState => "unknown"),
        ]);
        return devBuildStatus(p, state === "healthy", installation);
      }),
    );
    void Promise.all([health, dev]).then(([healthOfRows, devBuilds]) => {
      // A pass that ends after the tab went away is dropped.
      if (mine !== generation || listeners.size === 0) return;
      snapshotStartedAt = startedAt;
      publish({
        health: Object.fromEntries(rows.map((r, i) => [r.key, healthOfRows[i]!])),
        devBuilds,
        startedAt,
      });
    });
  };

  const start = () => {
    if (delay !== null || timer !== null || visibility.hidden()) return;
    const since = now() - lastStartAt;
    if (since >= intervalMs) {
      if (now() - snapshotStartedAt >= intervalMs) snapshot = pendingSnapshot(rows);
      pass();
      timer = setInterval(pass, intervalMs);
      return;
    }
    // Too soon for another pass: keep the last one while it is this fresh.
    if (now() - snapshotStartedAt >= intervalMs) snapshot = pendingSnapshot(rows);
    delay = setTimeout(() => {
      delay = null;
      pass();
      timer = setInterval(pass, intervalMs);
    }, intervalMs - since);
  };

  const pause = () => {
    if (delay !== null) clearTimeout(delay);
    if (timer !== null) clearInterval(timer);
    delay = null;
    timer = null;
  };

  const visibilityChanged = () => {
    if (listeners.size === 0) return;
    if (visibility.hidden()) {
      pause();
      return;
    }
    const before = snapshot;
    start();
    // Rows older than the interval show as pending again until the pass ends.
    if (snapshot !== before) publish(snapshot);
  };
  let unwatch: (() => void) | null = null;

  return {
    subscribe(listener) {
      listeners.add(listener);
      if (listeners.size === 1) {
        unwatch = visibility.watch(visibilityChanged);
        start();
      }
      return () => {
        listeners.delete(listener);
        if (listeners.size === 0) {
          unwatch?.();
          unwatch = null;
          pause();
          generation += 1;
        }
      };
    },
    getSnapshot: () => snapshot,
    now,
  };
}

let shared: BridgePoller | null = null;

/** The page load's one Bridges poller. */
export function sharedBridgePoller(): BridgePoller {
  shared ??= createBridgePoller();
  return shared;
}

export function resetSharedBridgePollerForTesting(): void {
  shared = null;
}
