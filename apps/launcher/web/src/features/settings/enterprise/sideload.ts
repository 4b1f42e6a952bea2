import type { OpenDialogOptions, SaveDialogOptions } from "@corvane/app-runtime";

/** The typed SHA-256 as the native check expects it: no surrounding blanks, lower case. */
export function normalizeChecksum(text: string): string {
  return text.trim().toLowerCase();
}

/**
 * What is wrong with a typed SHA-256 (after `normalizeChecksum`), or null when
 * it has the form the native check takes: 64 characters from 0-9 and a-f.
 */
export function checksumProblem(normalized: string): string | null {
  if (/[^0-9a-f]/.test(normalized)) return "A SHA-256 holds only the digits 0–9 and the letters a–f.";
  if (normalized.length !== 64) return `A SHA-256 has 64 characters; this one has ${normalized.length}.`;
  return null;
}

/** The native check's text for a bundle whose digest does not match (or that could not be read). */
export const INTEGRITY_FAILURE = "integrity check failed — bundle rejected, not installed";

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
