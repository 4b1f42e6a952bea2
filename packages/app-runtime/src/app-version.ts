// The shell's application-version page module: the program's own version as the
// native shell reports it (the pages' package version can differ from it).
import { globalPageApi } from "./shell";

let lookup: Promise<string | undefined> | null = null;

/** The program's version, or undefined outside the shell or when it cannot be read. Asked once per page load. */
export function getAppVersion(): Promise<string | undefined> {
  lookup ??= (async () => {
    try {
      const app = globalPageApi()?.app as { getVersion?: () => Promise<unknown> } | undefined;
      const version = typeof app?.getVersion === "function" ? await app.getVersion() : undefined;
      return typeof version === "string" && version ? version : undefined;
    } catch {
      return undefined;
    }
  })();
  return lookup;
}

/** Test hook: ask again on the next call. */
export function resetAppVersionForTesting(): void {
  lookup = null;
}
