// The program's own version (the pages' package version can differ from it). The
// program writes it into every page it serves, so the first render can show it;
// a page served some other way asks the shell's application-version call once.
import { globalPageApi } from "./shell";

/** The page's meta element that carries the version; its content is filled in when the page is served. */
export const APP_VERSION_META = "corvane-app-version";

// A version as the program reports it; anything else (an unfilled placeholder) is no version.
const VERSION_FORM = /^[0-9]+\.[0-9]+\.[0-9]+(?:[-+][0-9A-Za-z.+-]+)?$/;

/** The version the page was served with, or undefined when it carries none. */
export function servedAppVersion(doc: Document | undefined = typeof document === "undefined" ? undefined : document): string | undefined {
  const content = doc?.querySelector(`meta[name="${APP_VERSION_META}"]`)?.getAttribute("content") ?? "";
  return VERSION_FORM.test(content) ? content : undefined;
}

let lookup: Promise<string | undefined> | null = null;

/** The program's version, or undefined outside the shell or when it cannot be read. Asked at most once per page load. */
export function getAppVersion(): Promise<string | undefined> {
  lookup ??= (async () => {
    const served = servedAppVersion();
    if (served) return served;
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
