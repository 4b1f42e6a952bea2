// What the settings tabs take from the other features, in one place.
// TEMPORARY stand-ins until the session, releases and install features land.
import { useEffect, useState, type ReactNode } from "react";
import { getSession, globalPageApi, kvStore, PRODUCTS, type Session } from "@corvane/app-runtime";
export { AiTab } from "../assistant";

export type SessionState =
  | { status: "loading" }
  | { status: "signed-in"; session: Session }
  | { status: "signed-out" }
  | { status: "error"; message: string };

export function useSession(): SessionState {
  const [state, setState] = useState<SessionState>({ status: "loading" });
  useEffect(() => {
    let live = true;
    const load = () =>
      void getSession().then((r) => {
        if (!live) return;
        if (!r.ok) setState({ status: "error", message: r.error.message });
        else setState(r.value ? { status: "signed-in", session: r.value } : { status: "signed-out" });
      });
    load();
    let unlisten: (() => void) | undefined;
    void globalPageApi()
      ?.listen?.("cloud-auth-changed", load)
      .then((u) => {
        if (live) unlisten = () => void u();
        else void u();
      });
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  return state;
}

export type UpdateStatus =
  | { kind: "not-installed" }
  | { kind: "unknown" }
  | { kind: "update-available"; latest: string }
  | { kind: "up-to-date" };
export type UpdateCadence = "launch" | "hourly" | "daily" | "manual";
export type Channel = "stable" | "beta";

export function getCadence(): UpdateCadence {
  const v = kvStore.getString("launcher:update:cadence");
  return v === "hourly" || v === "daily" || v === "manual" || v === "launch" ? v : "launch";
}
export function setCadence(c: UpdateCadence): void {
  kvStore.set("launcher:update:cadence", c);
}
export function getChannel(key: string): Channel {
  return kvStore.getString(`launcher:update:channel:${key}`) === "beta" ? "beta" : "stable";
}
export function setChannel(key: string, c: Channel): void {
  kvStore.set(`launcher:update:channel:${key}`, c);
}
export function getChannelMap(): Record<string, Channel> {
  return Object.fromEntries(PRODUCTS.map((p) => [p.key, getChannel(p.key)]));
}
export async function loadLatestVersions(_channels?: Record<string, Channel>): Promise<Record<string, string>> {
  return {};
}
export function buildUpdateMap(
  latest: Record<string, string>,
  installation: Record<string, string>,
): Record<string, UpdateStatus> {
  const map: Record<string, UpdateStatus> = {};
  for (const p of PRODUCTS) {
    const inst = installation[p.key] ?? "unknown";
    const l = latest[p.key];
    map[p.key] =
      inst === "not-installed" ? { kind: "not-installed" } : inst !== "installed" || !l ? { kind: "unknown" } : l !== p.version ? { kind: "update-available", latest: l } : { kind: "up-to-date" };
  }
  return map;
}
export function classifyFailure(text: string): { failure: string; message: string } {
  const i = text.indexOf(":");
  const prefix = (i < 0 ? text : text.slice(0, i)).trim();
  const kinds = ["disk-full", "permission", "av-quarantine", "network", "checksum-mismatch", "unavailable"];
  if (kinds.includes(prefix)) {
    const rest = i < 0 ? "" : text.slice(i + 1).trim();
    return { failure: prefix, message: rest || text };
  }
  return { failure: "network", message: text };
}
export function UpdateDialog(_props: {
  queue: unknown;
  versions: Record<string, string>;
  runningKeys: Set<string>;
  onOpenChange: (open: boolean) => void;
  onUpdated?: () => void;
}): ReactNode {
  return null;
}
