// The stages one install or update run goes through, and the texts the dialogs
// show for them. Plain data: the dialogs and the settings page read the same tables.

/** The kind words of the core's install errors. */
export type NativeFailureKind = "disk-full" | "permission" | "av-quarantine" | "network" | "checksum-mismatch" | "unavailable";

/** Every way a run can fail: the core's kinds, and an installer that did not finish in time ("unfinished"). */
export type FailureKind = NativeFailureKind | "unfinished";

export type InstallStage =
  | { kind: "waiting" }
  | { kind: "discover" }
  | { kind: "download"; downloaded: number; total: number }
  | { kind: "verify" }
  | { kind: "install" }
  | { kind: "launch" }
  | { kind: "done" }
  | { kind: "failed"; failure: FailureKind; message: string; signed?: boolean }
  /** Stopped by the user before its installer started: nothing was started, opened or recorded. */
  | { kind: "cancelled" };

export type StageKind = InstallStage["kind"];
export type FailedStage = Extract<InstallStage, { kind: "failed" }>;

export const FAILURE_KINDS: readonly NativeFailureKind[] = [
  "disk-full",
  "permission",
  "av-quarantine",
  "network",
  "checksum-mismatch",
  "unavailable",
];

export const FAILURE_TITLE: Readonly<Record<FailureKind, string>> = Object.freeze({
  "disk-full": "Not enough disk space",
  permission: "Permission needed",
  "av-quarantine": "Blocked by antivirus",
  network: "Download interrupted",
  "checksum-mismatch": "Integrity check failed",
  unavailable: "No download available yet",
  unfinished: "Installation not finished",
});

/** Failures a new run cannot mend: no Retry is offered. */
export function isRetryable(failure: FailureKind): boolean {
  return failure !== "unavailable" && failure !== "unfinished";
}

export const STEPS: readonly { id: string; label: string }[] = Object.freeze([
  { id: "discover", label: "Discover" },
  { id: "download", label: "Download" },
  { id: "verify", label: "Verify" },
  { id: "install", label: "Install" },
  { id: "launch", label: "Launch" },
]);

export const STEP_INDEX: Readonly<Record<StageKind, number>> = Object.freeze({
  waiting: 0,
  discover: 0,
  download: 1,
  verify: 2,
  install: 3,
  launch: 4,
  done: 4,
  failed: 0,
  cancelled: 0,
});

export const STAGE_CAPTION: Readonly<Partial<Record<StageKind, string>>> = Object.freeze({
  waiting: "Waiting for the install already under way…",
  discover: "Finding the right build for your machine…",
  verify: "Checking the download's integrity…",
  install: "Running the installer…",
  launch: "Opening the app…",
});

export const FALLBACK_CAPTION = "Working…";
export const DOWNLOAD_LABEL = "Downloading…";
export const UNAVAILABLE_MESSAGE = "No download is available for your platform on this channel yet.";

/** The end of a first install whose installer did not place the product in time. */
export function unfinishedMessage(productName: string): string {
  return `The installer hasn't finished yet. Once it has, open ${productName} from its card.`;
}

export function stageCaption(stage: InstallStage): string {
  return STAGE_CAPTION[stage.kind] ?? FALLBACK_CAPTION;
}

/** What to tell a user whose antivirus took the installer, by whether the build is signed. */
export function quarantineNote(signed: boolean | undefined): string {
  if (signed === false) return "This build isn't code-signed yet, so antivirus may quarantine it. Add an exception and retry.";
  if (signed === true) return "The signed installer was quarantined. Add an antivirus exception for it and retry.";
  return "Your antivirus removed the installer before it could run. Add an exception and retry.";
}

/** The text under a failure's title: the antivirus advice, or the native message. */
export function failureDetail(stage: FailedStage): string {
  return stage.failure === "av-quarantine" ? quarantineNote(stage.signed) : stage.message;
}

/** Download percentage, or nothing while the total is not known. */
export function pct(downloaded: number, total: number): number | undefined {
  if (!(total > 0)) return undefined;
  return Math.min(100, (downloaded / total) * 100);
}

export function isRunning(stage: InstallStage): boolean {
  return stage.kind !== "done" && stage.kind !== "failed" && stage.kind !== "cancelled";
}

/** Whether a run at this stage can still be cancelled: its installer has not been started. */
export function isCancellable(stage: InstallStage): boolean {
  return stage.kind === "waiting" || stage.kind === "discover" || stage.kind === "download" || stage.kind === "verify";
}
