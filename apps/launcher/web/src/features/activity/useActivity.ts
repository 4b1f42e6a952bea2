import { useEffect, useMemo, useRef, useState } from "react";
import { HEALTH_POLL_INTERVAL_MS, PRODUCTS, type Product } from "@corvane/app-runtime";
import {
  askableProducts,
  loadJourneys,
  pollRuns,
  type BridgeClients,
  type HealthLike,
  type JourneyRecord,
  type RunsState,
} from "./runs";

export const RUN_POLL_INTERVAL_MS = 6000;

function hidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

/**
 * Polls the askable Bridges for runs: at once, then every 6 s, restarting
 * whenever the set of askable products changes. Polls start on the interval
 * whether or not the previous one has ended; each completed poll replaces the
 * state. While the window is hidden nobody sees the runs, so the timer stops
 * (a tray-resident window wakes for nothing); when the page is shown again a
 * poll runs at once and the interval starts over from there.
 */
export function useRunPolling(
  health: HealthLike,
  clients: BridgeClients,
  products: readonly Product[] = PRODUCTS,
  intervalMs: number = RUN_POLL_INTERVAL_MS,
  /** Whether the health check has answered: before it, which Bridges run is not known and nothing is polled. */
  known = true,
): RunsState {
  const [state, setState] = useState<RunsState>({ rows: [], status: {}, retentionLimit: null, loading: true });
  const askableKey = askableProducts(health, products)
    .map((p) => p.key)
    .join(",");
  const healthRef = useRef(health);
  healthRef.current = health;

  useEffect(() => {
    if (!known) return;
    let live = true;
    let timer: ReturnType<typeof setInterval> | null = null;
    const poll = () => {
      void pollRuns(healthRef.current, clients, products).then((next) => {
        if (live) setState({ ...next, loading: false });
      });
    };
    const resume = () => {
      if (timer !== null || hidden()) return;
      poll();
      timer = setInterval(poll, intervalMs);
    };
    const pause = () => {
      if (timer === null) return;
      clearInterval(timer);
      timer = null;
    };
    const onVisibility = () => (hidden() ? pause() : resume());
    resume();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      live = false;
      pause();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [askableKey, clients, products, intervalMs, known]);

  return state;
}

export interface JourneysState {
  journeys: JourneyRecord[] | null;
  loading: boolean;
}

/**
 * Journeys are read when the askable set changes (or the health map first
 * changes); never polled. They load while the first health poll has not ended,
 * and while reachable Bridges are still being asked.
 */
export function useJourneys(
  health: HealthLike,
  clients: BridgeClients,
  products: readonly Product[] = PRODUCTS,
  /** Whether the health check has answered; without it, a change of the health map or one poll interval stands in. */
  known?: boolean,
): JourneysState {
  const [journeys, setJourneys] = useState<JourneyRecord[] | null>(null);
  const first = useRef(health);
  const [changed, setHealthChanged] = useState(false);
  if (!changed && health !== first.current) setHealthChanged(true);
  useEffect(() => {
    if (changed || known !== undefined) return;
    const timer = setTimeout(() => setHealthChanged(true), HEALTH_POLL_INTERVAL_MS);
    return () => clearTimeout(timer);
  }, [changed, known]);
  const healthChanged = known ?? changed;
  const askable = useMemo(() => askableProducts(health, products), [health, products]);
  const askableKey = askable.map((p) => p.key).join(",");
  const healthRef = useRef(health);
  healthRef.current = health;

  // Which askable set the last finished read was for: until the current one has
  // answered, unknown journeys are still being asked for, not unavailable.
  const [answeredFor, setAnsweredFor] = useState<string | null>(null);
  const asking = `${askableKey}|${healthChanged}`;

  useEffect(() => {
    // Before the health check has answered, no Bridge is known to be askable.
    if (known === false) return;
    let live = true;
    void loadJourneys(healthRef.current, clients, products).then((found) => {
      if (!live) return;
      setJourneys(found);
      setAnsweredFor(asking);
    });
    return () => {
      live = false;
    };
  }, [asking, clients, products, known]);

  const waiting = askable.length === 0 ? !healthChanged : answeredFor !== asking;
  return { journeys, loading: journeys === null && waiting };
}
