// The update settings of Settings > General, read by the checks and the feeds.
import {
  kvStore,
  parseUpdateCadence,
  parseUpdateChannel,
  PRODUCTS,
  UPDATE_CADENCE_KEY,
  updateChannelKey,
  type KvStore,
  type ProductKey,
  type UpdateCadence,
  type UpdateChannel,
} from "@corvane/app-runtime";

export type ChannelMap = Record<ProductKey, UpdateChannel>;

export const CADENCES: readonly UpdateCadence[] = ["launch", "hourly", "daily", "manual"];
export const CHANNELS: readonly UpdateChannel[] = ["stable", "beta"];

/** Whether the dashboard checks when it is shown. */
export const CADENCE_CHECKS_ON_MOUNT: Readonly<Record<UpdateCadence, boolean>> = Object.freeze({
  launch: true,
  hourly: true,
  daily: true,
  manual: false,
});

/** How often the check repeats while the dashboard is shown; null: never. */
export const CADENCE_INTERVAL_MS: Readonly<Record<UpdateCadence, number | null>> = Object.freeze({
  launch: null,
  hourly: 3_600_000,
  daily: 86_400_000,
  manual: null,
});

export function getCadence(store: KvStore = kvStore): UpdateCadence {
  return parseUpdateCadence(store.getString(UPDATE_CADENCE_KEY));
}

export function setCadence(cadence: UpdateCadence, store: KvStore = kvStore): void {
  store.set(UPDATE_CADENCE_KEY, cadence);
}

export function getChannel(productKey: string, store: KvStore = kvStore): UpdateChannel {
  return parseUpdateChannel(store.getString(updateChannelKey(productKey)));
}

export function setChannel(productKey: string, channel: UpdateChannel, store: KvStore = kvStore): void {
  store.set(updateChannelKey(productKey), channel);
}

/** The stored channel of every catalogue product. */
export function getChannelMap(store: KvStore = kvStore): ChannelMap {
  const map = {} as ChannelMap;
  for (const p of PRODUCTS) map[p.key] = getChannel(p.key, store);
  return map;
}
