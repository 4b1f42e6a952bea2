import { useEffect, useState } from "react";
import { globalPageApi } from "@corvane/app-runtime";
import type { FeedbackDiagnostics } from "./feedback";

// The shell's application-version page module. The pages ship no mapping for it,
// so in the launcher the version stays absent; it is tried once per page load.
const APP_MODULE = "@corvane-shell/api-app";

let versionLookup: Promise<string | undefined> | null = null;

function appVersionOnce(): Promise<string | undefined> {
  versionLookup ??= (async () => {
    try {
      const spec = APP_MODULE;
      const mod = (await import(/* @vite-ignore */ spec)) as { getVersion?: () => Promise<string> };
      const version = typeof mod.getVersion === "function" ? await mod.getVersion() : undefined;
      return typeof version === "string" && version ? version : undefined;
    } catch {
      return undefined;
    }
  })();
  return versionLookup;
}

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
  const [appVersion, setAppVersion] = useState<string | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void appVersionOnce().then((v) => live && setAppVersion(v));
    return () => {
      live = false;
    };
  }, []);
  const os = pageOs();
  return { appName: "Corvane", ...(appVersion ? { appVersion } : {}), ...(os ? { os } : {}), route };
}
