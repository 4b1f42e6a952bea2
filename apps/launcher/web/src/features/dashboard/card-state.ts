import type { InstallationState } from "@corvane/app-runtime";

export type CardState = { status: "loading" } | { status: "ready"; installation: InstallationState };

export const LOADING_CARD: CardState = Object.freeze({ status: "loading" });

export function readyCard(installation: InstallationState): CardState {
  return { status: "ready", installation };
}

export function installationOf(state: CardState | undefined): InstallationState {
  return state?.status === "ready" ? state.installation : "unknown";
}

export const INSTALLATION_LINE: Readonly<Record<InstallationState, string>> = Object.freeze({
  installed: "Installed on this machine",
  "not-installed": "Not installed — Open will offer to install",
  unknown: "Installation status unavailable",
});
