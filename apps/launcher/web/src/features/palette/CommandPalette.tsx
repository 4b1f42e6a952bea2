import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Search } from "lucide-react";
import { Kbd, markEscapeHandled, restoreFocus, trapTab } from "@corvane/design-system";
import { filterPaletteEntries, PALETTE_PREFIXES, type PaletteEntry } from "./filter";
import "./palette.css";

export interface CommandPaletteProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  entries: readonly PaletteEntry[];
  placeholder?: string;
}

// Only what a key does here: the launcher binds no key that lists the shortcuts.
const LEGEND: ReadonlyArray<readonly [string, string]> = [
  [">", "Filter to commands only."],
  ["@", "Filter to symbols (recent sessions, populations, etc.)."],
  ["?", "Show this help legend."],
  ["(none)", "Search across every entry."],
];

export const rowId = (entry: Pick<PaletteEntry, "id">) => `command-${entry.id}`;

/** A keyboard-first list of actions; the caller gives the entries. */
export function CommandPalette({ open, onOpenChange, entries, placeholder = "Type a command…" }: CommandPaletteProps) {
  const [text, setText] = useState("");
  const [selected, setSelected] = useState(0);
  const [accent, setAccent] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const returnFocus = useRef<HTMLElement | null>(null);
  const titleId = useId();
  const descriptionId = useId();
  const listId = useId();

  const filter = useMemo(() => filterPaletteEntries(text, entries), [text, entries]);
  const shown = filter.entries;
  const rule = text ? PALETTE_PREFIXES[text[0]!] : undefined;

  // Each opening starts over: empty text, first row, focus in the field.
  useLayoutEffect(() => {
    if (!open) return;
    returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setText("");
    setSelected(0);
    // Rendered outside the frame, so it takes the frame's accent with it.
    setAccent(document.querySelector("[data-product-accent]")?.getAttribute("data-product-accent") ?? null);
    const timer = window.setTimeout(() => inputRef.current?.focus(), 0);
    return () => {
      window.clearTimeout(timer);
      restoreFocus(returnFocus.current);
    };
  }, [open]);

  // A shorter list pulls the selection onto its last row.
  useEffect(() => {
    if (selected >= shown.length) setSelected(Math.max(0, shown.length - 1));
  }, [shown.length, selected]);

  useEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>('[aria-selected="true"]');
    row?.scrollIntoView?.({ block: "nearest" });
  }, [selected, shown]);

  if (!open) return null;

  const close = () => onOpenChange(false);
  const run = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    close();
    window.setTimeout(() => entry.onRun(), 0);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    switch (e.key) {
      case "ArrowDown":
        e.preventDefault();
        if (shown.length) setSelected((i) => (i + 1) % shown.length);
        return;
      case "ArrowUp":
        e.preventDefault();
        if (shown.length) setSelected((i) => (i - 1 + shown.length) % shown.length);
        return;
      case "Enter":
        e.preventDefault();
        run(shown[selected]);
        return;
      case "Escape":
        // Either way the key stops here: it clears the mode, or it closes.
        markEscapeHandled(e);
        e.stopPropagation();
        if (rule) setText("");
        else close();
        return;
      default:
        if (panelRef.current) trapTab(e, panelRef.current);
    }
  };

  const active = shown[selected];
  return createPortal(
    <div className="launcher-palette-layer" data-testid="command-palette" data-product-accent={accent ?? undefined}>
      <div className="launcher-palette-scrim" onMouseDown={close} aria-hidden />
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={descriptionId}
        className="launcher-palette"
        data-mode={filter.mode ?? "none"}
        onKeyDown={onKeyDown}
      >
        <h2 id={titleId} className="ph-sr-only">
          Command palette
        </h2>
        <p id={descriptionId} className="ph-sr-only">
          Type a command to run, or use arrow keys to browse.
        </p>
        <div className="launcher-palette-head">
          <Search size={16} aria-hidden className="launcher-palette-glyph" />
          {rule && (
            <span className="launcher-palette-chip" data-testid="palette-mode-chip">
              {rule.chip}
            </span>
          )}
          <input
            ref={inputRef}
            className="launcher-palette-input"
            data-testid="palette-input"
            role="combobox"
            aria-label="Command"
            aria-expanded="true"
            aria-controls={listId}
            aria-autocomplete="list"
            aria-activedescendant={filter.mode !== "help" && active ? rowId(active) : undefined}
            autoComplete="off"
            spellCheck={false}
            placeholder={placeholder}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <kbd className="ph-kbd" aria-hidden>
            ESC
          </kbd>
        </div>
        {filter.mode === "help" ? (
          <div className="launcher-palette-legend" id={listId} data-testid="palette-legend">
            <h3 className="launcher-palette-legend-title">Prefix legend</h3>
            <dl>
              {LEGEND.map(([key, meaning]) => (
                <div key={key} className="launcher-palette-legend-row">
                  <dt>
                    <kbd className="ph-kbd">{key}</kbd>
                  </dt>
                  <dd>{meaning}</dd>
                </div>
              ))}
            </dl>
          </div>
        ) : shown.length > 0 ? (
          <div ref={listRef} id={listId} role="listbox" aria-label="Commands" className="launcher-palette-list" data-testid="palette-list">
            {shown.map((entry, index) => (
              <div
                key={entry.id}
                id={rowId(entry)}
                role="option"
                aria-selected={index === selected}
                className="launcher-palette-row"
                data-testid={rowId(entry)}
                onMouseMove={() => index !== selected && setSelected(index)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => run(entry)}
              >
                {entry.icon && (
                  <span className="launcher-palette-icon" aria-hidden>
                    {entry.icon}
                  </span>
                )}
                <span className="launcher-palette-label">{entry.label}</span>
                {entry.shortcut && <Kbd shortcut={entry.shortcut} />}
                {entry.hint && <span className="launcher-palette-hint">{entry.hint}</span>}
              </div>
            ))}
          </div>
        ) : (
          <p id={listId} className="launcher-palette-empty" role="status" data-testid="palette-empty">
            {filter.emptyText}
          </p>
        )}
      </div>
    </div>,
    document.body,
  );
}
