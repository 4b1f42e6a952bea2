import type { OpenDialogOptions, SaveDialogOptions } from "@corvane/app-runtime";

/** The typed SHA-256 as the native check expects it: no surrounding blanks, lower case. */
export function normalizeChecksum(text: string): string {
  return text.trim().toLowerCase();
}

/** The part after the last slash or backslash, or "this bundle" when that is empty. */
export function bundleFileName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return name === "" ? "this bundle" : name;
}

/** One file, no folders. */
export function sideloadOpenOptions(): OpenDialogOptions {
  return { multiple: false, directory: false };
}

export function diagnosticsSaveOptions(): SaveDialogOptions {
  return { defaultPath: "corvane-diagnostics.json", filters: [{ name: "JSON", extensions: ["json"] }] };
}
