import { COACH_HOME_KEY, kvStore, type KvStore } from "@corvane/app-runtime";
import { formatShortcutForPlatform } from "@corvane/design-system";
import type { CoachAnchorName } from "./coach-anchors";

export type JourneyStatus = "in-progress" | "completed" | "dismissed";

export interface JourneyRecord {
  status: JourneyStatus;
  step: number;
}

export const LAUNCHER_JOURNEY_PERSIST_KEY = COACH_HOME_KEY;

/** Exit animation of a coach mark, after which it is removed. */
export const EXIT_MS = 160;

/** Only this many steps of a tour are ever shown. */
export const MAX_JOURNEY_STEPS = 4;

export interface LauncherJourneyStep {
  id: string;
  anchor: CoachAnchorName;
  title: string;
  body: string;
}

export const LAUNCHER_JOURNEY_STEPS: readonly LauncherJourneyStep[] = Object.freeze([
  { id: "grid", anchor: "grid", title: "Your products live here", body: "Every Corvane product you can install and launch, in one grid." },
  {
    id: "open",
    anchor: "open",
    title: "Open installs it first, if needed",
    body: "Open launches an installed product, or offers to install it first.",
  },
  {
    id: "signin",
    anchor: "signin",
    title: "Sign in once, unlock every app",
    body: "One Corvane account signs you in to every app on this machine.",
  },
  {
    id: "palette",
    anchor: "palette",
    title: "⌘K jumps anywhere",
    body: "Press ⌘K (Ctrl+K) to open the command palette from anywhere.",
  },
]);

/** A step's title on this platform: the palette step names the shortcut as this keyboard has it ("Ctrl K" off Apple). */
export function journeyStepTitle(step: LauncherJourneyStep, apple: boolean): string {
  if (step.id !== "palette" || apple) return step.title;
  return `${formatShortcutForPlatform("mod+K", false)} jumps anywhere`;
}

/** A step's body on this platform: off Apple there is no ⌘ key, so the palette step names Ctrl+K alone. */
export function journeyStepBody(step: LauncherJourneyStep, apple: boolean): string {
  if (step.id !== "palette" || apple) return step.body;
  return "Press Ctrl+K to open the command palette from anywhere.";
}

const STATUSES: readonly string[] = ["in-progress", "completed", "dismissed"];

/** The stored record, or null when the tour has not started (or the record is unreadable). */
export function readJourneyRecord(key: string, store: KvStore = kvStore): JourneyRecord | null {
  const value = store.getJSON<Partial<JourneyRecord>>(key);
  if (!value || typeof value !== "object" || !STATUSES.includes(value.status as string)) return null;
  const step = typeof value.step === "number" && Number.isInteger(value.step) && value.step >= 0 ? value.step : 0;
  return { status: value.status as JourneyStatus, step };
}

export function writeJourneyRecord(key: string, record: JourneyRecord, store: KvStore = kvStore): void {
  store.set(key, JSON.stringify(record));
}

export function getJourneyStatus(key: string, store: KvStore = kvStore): JourneyStatus | "not-started" {
  return readJourneyRecord(key, store)?.status ?? "not-started";
}

/** Marks the tour dismissed before it has run; a tour already under way keeps its record. */
export function dismissJourney(key: string, store: KvStore = kvStore): void {
  if (store.getString(key) !== null) return;
  writeJourneyRecord(key, { status: "dismissed", step: 0 }, store);
}
