import { useEffect, useState } from "react";
import { getAppVersion, globalPageApi, servedAppVersion } from "@corvane/app-runtime";
import type { FeedbackDiagnostics } from "./feedback";

export function detectOs(userAgent: string, insideShell: boolean): FeedbackDiagnostics["os"] {
  if (!insideShell) return undefined;
  const ua = userAgent.toLowerCase();
  if (ua.includes("mac")) return "macos";
  if (ua.includes("win")) return "windows";
  return "linux";
}

let osOnce: { value: FeedbackDiagnostics["os"] } | null = null;

function pageOs(): FeedbackDiagnostics["os"] {
  osOnce ??= { value: detectOs(typeof navigator === "undefined" ? "" : navigator.userAgent, !!globalPageApi()) };
  return osOnce.value;
}

/** What the help form attaches: the app, its version when known, the system and the route. */
export function useFeedbackDiagnostics(route: string): FeedbackDiagnostics {
  // The version the page was served with is there from the first render; otherwise it is asked for.
  const [appVersion, setAppVersion] = useState<string | undefined>(servedAppVersion);
  useEffect(() => {
    if (appVersion) return;
    let live = true;
    void getAppVersion().then((v) => live && setAppVersion(v));
    return () => {
      live = false;
    };
    // asked once, at mount
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const os = pageOs();
  return { appName: "Corvane", ...(appVersion ? { appVersion } : {}), ...(os ? { os } : {}), route };
}
