import { useEffect, useMemo, useRef, useState } from "react";
import { useInstalledVersions, type UpdateCadence } from "@corvane/app-runtime";
import { CADENCE_CHECKS_ON_MOUNT, CADENCE_INTERVAL_MS } from "./settings";
import {
  buildUpdateMap,
  loadLatestVersions,
  type ChannelRecord,
  type InstallationMap,
  type LatestVersions,
  type LoadLatestVersionsOptions,
  type UpdateMap,
} from "./updates";

function sameRecord(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k]);
}

function sameUpdateMap(a: UpdateMap, b: UpdateMap): boolean {
  const keys = Object.keys(a) as Array<keyof UpdateMap>;
  return keys.every((k) => a[k].kind === b[k]?.kind && (a[k] as { latest?: string }).latest === (b[k] as { latest?: string })?.latest);
}

/**
 * The update map, kept fresh by the cadence: one check when shown (unless
 * "manual"), then one per interval. The returned map keeps its identity while
 * nothing in it changes, so consumers that depend on it do not re-render or refetch.
 */
export function useProductUpdates(
  installations: InstallationMap,
  channels: ChannelRecord,
  cadence: UpdateCadence,
  options?: LoadLatestVersionsOptions,
): UpdateMap {
  const [latest, setLatest] = useState<LatestVersions>({});
  const channelKey = JSON.stringify(channels);
  const optionsRef = useRef(options);
  optionsRef.current = options;

  useEffect(() => {
    if (!CADENCE_CHECKS_ON_MOUNT[cadence]) return;
    const parsedChannels = JSON.parse(channelKey) as ChannelRecord;
    let live = true;
    const check = () => {
      void loadLatestVersions(parsedChannels, optionsRef.current).then((found) => {
        if (!live) return;
        setLatest((previous) => (sameRecord(previous, found) ? previous : found));
      });
    };
    check();
    const interval = CADENCE_INTERVAL_MS[cadence];
    const timer = interval === null ? undefined : setInterval(check, interval);
    return () => {
      live = false;
      if (timer !== undefined) clearInterval(timer);
    };
  }, [channelKey, cadence]);

  // An update the launcher carried out changes the installed version, not the installation state.
  const installed = useInstalledVersions();
  const computed = useMemo(() => buildUpdateMap(latest, installations, installed), [latest, installations, installed]);
  const stable = useRef(computed);
  if (stable.current !== computed && !sameUpdateMap(stable.current, computed)) stable.current = computed;
  return stable.current;
}
