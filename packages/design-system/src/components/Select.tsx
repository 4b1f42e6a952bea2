import {
  Children,
  createContext,
  isValidElement,
  useContext,
  useEffect,
  useId,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { Check, ChevronDown } from "lucide-react";
import { cx } from "../cx";
import { FIELD_FOCUS } from "../field-styles";

interface SelectItemProps {
  value: string;
  children: ReactNode;
  disabled?: boolean;
  "data-testid"?: string;
}

interface Option {
  value: string;
  label: string;
  disabled: boolean;
}

interface SelectContextValue {
  selected: string | undefined;
  active: string | undefined;
  setActive(value: string): void;
  choose(value: string): void;
  optionId(value: string): string;
}

const SelectContext = createContext<SelectContextValue | null>(null);

/** Keys typed within this long of each other form one search word. */
const TYPE_AHEAD_MS = 700;

function textOf(node: ReactNode): string {
  if (node == null || typeof node === "boolean") return "";
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return "";
}

function collectOptions(children: ReactNode, into: Option[] = []): Option[] {
  Children.forEach(children, (child) => {
    if (!isValidElement<{ children?: ReactNode; value?: string; disabled?: boolean }>(child)) return;
    if (child.type === SelectItem) {
      into.push({ value: child.props.value!, label: textOf(child.props.children), disabled: !!child.props.disabled });
    } else if (child.props.children) {
      collectOptions(child.props.children, into);
    }
  });
  return into;
}

/**
 * The option a typed word picks among `enabled`, searching from the one after
 * `from`: a word of one repeated letter steps through the options that start
 * with it, as list boxes do; a longer word picks the first that starts with it.
 */
function typeAheadMatch(enabled: readonly Option[], word: string, from: string | undefined): Option | undefined {
  const needle = word.toLowerCase();
  if (!needle) return undefined;
  const repeated = needle.length > 1 && [...needle].every((c) => c === needle[0]);
  const search = repeated ? needle[0]! : needle;
  const start = enabled.findIndex((o) => o.value === from);
  // A fresh word of one letter, or one letter repeated, moves on from the current option.
  const offset = search.length === 1 ? start + 1 : Math.max(start, 0);
  for (let i = 0; i < enabled.length; i += 1) {
    const option = enabled[(offset + i) % enabled.length]!;
    if (option.label.toLowerCase().startsWith(search)) return option;
  }
  return undefined;
}

export interface SelectProps {
  value?: string;
  onValueChange?: (value: string) => void;
  placeholder?: string;
  disabled?: boolean;
  children: ReactNode;
  id?: string;
  className?: string;
  "aria-label"?: string;
  "aria-labelledby"?: string;
  "aria-describedby"?: string;
  "aria-invalid"?: boolean;
  "data-testid"?: string;
}

/**
 * A themed select: a trigger that keeps the focus while its list is open (the
 * list's current option is announced through `aria-activedescendant`).
 * Closed: Arrow keys, Enter and Space open the list; Home and End open it on the
 * first or last option; typing picks the matching option without opening it.
 * Open: Arrow keys, Home, End, Page Up and Page Down move; typing moves to the
 * matching option; Enter or Space chooses; Escape and Tab close without
 * choosing. A click outside closes it.
 */
export function Select({ value, onValueChange, placeholder = "Select...", disabled, children, id, className, ...rest }: SelectProps) {
  const options = useMemo(() => collectOptions(children), [children]);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState<string | undefined>(undefined);
  const [listName, setListName] = useState<string | undefined>(undefined);
  const wrapRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const typed = useRef({ text: "", at: 0 });
  const baseId = useId();
  const listId = `${baseId}-list`;
  const optionId = (v: string) => `${baseId}-opt-${options.findIndex((o) => o.value === v)}`;
  const current = options.find((o) => o.value === value);
  const enabled = options.filter((o) => !o.disabled);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (wrapRef.current && !wrapRef.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  // A select that becomes disabled while open closes.
  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  useEffect(() => {
    if (!open || !active) return;
    const id = optionId(active);
    const el = Array.from(listRef.current?.querySelectorAll<HTMLElement>("[role=option]") ?? []).find((o) => o.id === id);
    el?.scrollIntoView?.({ block: "nearest" });
  });

  // The list is named like its trigger: by the trigger's own label.
  const nameOfTrigger = (): string | undefined => {
    const el = triggerRef.current;
    if (!el) return undefined;
    if (rest["aria-label"]) return rest["aria-label"];
    const by = rest["aria-labelledby"]
      ?.split(/\s+/)
      .map((ref) => document.getElementById(ref)?.textContent ?? "")
      .join(" ")
      .trim();
    if (by) return by;
    const label = el.labels?.[0]?.textContent?.trim();
    return label || undefined;
  };

  const openList = (at?: string) => {
    setListName(nameOfTrigger());
    setActive(at ?? (current && !current.disabled ? current.value : enabled[0]?.value));
    setOpen(true);
  };
  const choose = (v: string) => {
    setOpen(false);
    triggerRef.current?.focus();
    if (v !== value) onValueChange?.(v);
  };
  const move = (step: number) => {
    if (enabled.length === 0) return;
    const at = enabled.findIndex((o) => o.value === active);
    const next = at < 0 ? (step > 0 ? 0 : enabled.length - 1) : Math.min(enabled.length - 1, Math.max(0, at + step));
    setActive(enabled[next]!.value);
  };
  const typeAhead = (ch: string) => {
    const now = Date.now();
    const word = now - typed.current.at > TYPE_AHEAD_MS ? ch : typed.current.text + ch;
    typed.current = { text: word, at: now };
    const hit = typeAheadMatch(enabled, word, open ? active : value);
    if (!hit) return;
    if (open) setActive(hit.value);
    else if (hit.value !== value) onValueChange?.(hit.value);
  };
  const typing = () => Date.now() - typed.current.at <= TYPE_AHEAD_MS && typed.current.text !== "";

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (disabled) return;
    // Any key but a letter (or a space inside a word) ends the word being typed.
    if (e.key.length !== 1 && !["Shift", "Control", "Alt", "Meta"].includes(e.key)) typed.current = { text: "", at: 0 };
    switch (e.key) {
      case "ArrowDown":
      case "ArrowUp":
        e.preventDefault();
        if (!open) openList();
        else if (e.altKey && e.key === "ArrowUp") {
          if (active) choose(active);
        } else move(e.key === "ArrowDown" ? 1 : -1);
        return;
      case "Home":
      case "End": {
        e.preventDefault();
        const edge = (e.key === "Home" ? enabled[0] : enabled[enabled.length - 1])?.value;
        if (!open) openList(edge);
        else setActive(edge);
        return;
      }
      case "PageDown":
      case "PageUp":
        if (!open) return;
        e.preventDefault();
        move(e.key === "PageDown" ? 10 : -10);
        return;
      case " ":
        // A space inside a typed word belongs to the word.
        if (open && typing()) {
          e.preventDefault();
          typeAhead(" ");
          return;
        }
        e.preventDefault();
        if (open) {
          if (active) choose(active);
        } else openList();
        return;
      case "Enter":
        e.preventDefault();
        if (open) {
          if (active) choose(active);
          else setOpen(false);
        } else openList();
        return;
      case "Escape":
        if (open) {
          // Taken here, so a dialog around the select stays open.
          e.preventDefault();
          e.stopPropagation();
          setOpen(false);
        }
        return;
      case "Tab":
        setOpen(false);
        return;
      default:
        if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) typeAhead(e.key);
    }
  };

  return (
    <div ref={wrapRef} className={cx("ph-select", className)} data-state={open ? "open" : "closed"}>
      <button
        ref={triggerRef}
        type="button"
        id={id}
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open && active ? optionId(active) : undefined}
        className={cx("ph-select-trigger", FIELD_FOCUS)}
        data-placeholder={current ? undefined : "true"}
        data-value={value}
        disabled={disabled}
        onClick={() => (open ? setOpen(false) : openList())}
        onKeyDown={onKeyDown}
        onBlur={() => setOpen(false)}
        {...rest}
      >
        <span className="ph-select-value">{current ? current.label : placeholder}</span>
        <ChevronDown size={16} aria-hidden className="ph-select-chevron" />
      </button>
      {open && (
        <SelectContext.Provider value={{ selected: value, active, setActive, choose, optionId }}>
          <div
            ref={listRef}
            id={listId}
            role="listbox"
            aria-label={listName}
            className="ph-select-list"
            tabIndex={-1}
            // Keeps the focus on the trigger (a click on the list's scroll bar too).
            onMouseDown={(e) => e.preventDefault()}
          >
            {children}
          </div>
        </SelectContext.Provider>
      )}
    </div>
  );
}

export function SelectItem({ value, children, disabled, ...rest }: SelectItemProps) {
  const ctx = useContext(SelectContext);
  if (!ctx) return null;
  const selected = ctx.selected === value;
  return (
    <div
      id={ctx.optionId(value)}
      role="option"
      aria-selected={selected}
      aria-disabled={disabled || undefined}
      className="ph-select-item"
      data-active={ctx.active === value ? "true" : undefined}
      data-state={selected ? "checked" : "unchecked"}
      onMouseEnter={() => !disabled && ctx.setActive(value)}
      // Keeps the focus on the trigger.
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => !disabled && ctx.choose(value)}
      {...rest}
    >
      <span>{children}</span>
      {selected && <Check size={14} aria-hidden className="ph-select-check" />}
    </div>
  );
}

export function SelectGroup({ label, children }: { label?: string; children: ReactNode }) {
  const id = useId();
  return (
    <div role="group" aria-labelledby={label ? id : undefined} className="ph-select-group">
      {label && (
        <div id={id} className="ph-select-group-label">
          {label}
        </div>
      )}
      {children}
    </div>
  );
}

export function SelectSeparator() {
  return <div role="separator" className="ph-select-separator" />;
}
