export function cx(...parts: Array<string | false | null | undefined>): string {
  return parts.filter(Boolean).join(" ");
}

/** "Launch at login" -> "launch-at-login". */
export function slugWords(text: string): string {
  return text.trim().toLowerCase().split(/\s+/).filter(Boolean).join("-");
}
