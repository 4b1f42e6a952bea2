import type { ReactNode } from "react";

export type PaletteEntryMode = "commands" | "symbols";
export type PaletteMode = PaletteEntryMode | "help";

export interface PaletteEntry {
  id: string;
  label: string;
  hint?: string;
  mode?: PaletteEntryMode;
  icon?: ReactNode;
  shortcut?: string;
  onRun: () => void;
}

export interface PrefixRule {
  mode: PaletteMode;
  chip: string;
  /** Shown when the mode lists nothing; help mode shows the legend instead. */
  empty: string | null;
}

export const PALETTE_PREFIXES: Readonly<Record<string, PrefixRule>> = Object.freeze({
  ">": { mode: "commands", chip: "Commands", empty: "No commands match." },
  "@": { mode: "symbols", chip: "Symbols", empty: "No symbols match." },
  "?": { mode: "help", chip: "Help", empty: null },
});

export const NO_MATCH_TEXT = "No commands match.";

export interface PaletteFilter {
  mode: PaletteMode | null;
  /** The text searched for: the rest after a prefix, verbatim (a blank after it counts). */
  search: string;
  entries: PaletteEntry[];
  /** What an empty list says; null in help mode. */
  emptyText: string | null;
}

export function filterPaletteEntries(text: string, entries: readonly PaletteEntry[]): PaletteFilter {
  if (text === "") return { mode: null, search: "", entries: [...entries], emptyText: NO_MATCH_TEXT };
  const rule = PALETTE_PREFIXES[text[0]!];
  const mode = rule?.mode ?? null;
  const search = rule ? text.slice(1) : text;
  if (mode === "help") return { mode, search, entries: [], emptyText: null };
  const needle = search.toLowerCase();
  const shown = entries.filter((entry) => {
    if (mode && (entry.mode ?? "commands") !== mode) return false;
    if (needle === "") return true;
    return entry.label.toLowerCase().includes(needle) || (entry.hint ?? "").toLowerCase().includes(needle);
  });
  return { mode, search, entries: shown, emptyText: rule?.empty ?? NO_MATCH_TEXT };
}
