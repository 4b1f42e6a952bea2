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

export interface SelectProps {
  value?: string;
  onValueChange?: (value: string) => void;
  placeholder?: string;
  disabled?: boolean;
  children: ReactNode;
  id?: string;
  className?: string;
  "aria-label"?: string;
  "data-testid"?: string;
}

export function Select({ value, onValueChange, placeholder = "Select...", disabled, children, id, className, ...rest }: SelectProps) {
  const options = useMemo(() => collectOptions(children), [children]);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState<string | undefined>(undefined);
  const wrapRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const typed = useRef({ text: "", at: 0 });
  const baseId = useId();
  const listId = `${baseId}-list`;
  const optionId = (v: string) => `${baseId}-opt-${options.findIndex((o) => o.value === v)}`;
  const current = options.find((o) => o.value === value);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (wrapRef.current && !wrapRef.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  useEffect(() => {
    if (!open || !active) return;
    const id = optionId(active);
    const el = Array.from(listRef.current?.querySelectorAll<HTMLElement>("[role=option]") ?? []).find((o) => o.id === id);
    el?.scrollIntoView?.({ block: "nearest" });
  });

  const enabled = options.filter((o) => !o.disabled);
  const openList = () => {
    setActive(current && !current.disabled ? current.value : enabled[0]?.value);
    setOpen(true);
  };
  const choose = (v: string) => {
    setOpen(false);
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
    typed.current = { text: now - typed.current.at > 700 ? ch : typed.current.text + ch, at: now };
    const needle = typed.current.text.toLowerCase();
    const hit = enabled.find((o) => o.label.toLowerCase().startsWith(needle));
    if (hit) {
      if (open) setActive(hit.value);
      else choose(hit.value);
    }
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (disabled) return;
    switch (e.key) {
      case "ArrowDown":
      case "ArrowUp":
        e.preventDefault();
        if (!open) openList();
        else move(e.key === "ArrowDown" ? 1 : -1);
        return;
      case "Home":
      case "End":
        if (!open) return;
        e.preventDefault();
        setActive((e.key === "Home" ? enabled[0] : enabled[enabled.length - 1])?.value);
        return;
      case "Enter":
      case " ":
        e.preventDefault();
        if (open && active) choose(active);
        else if (!open) openList();
        return;
      case "Escape":
        if (open) {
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
        {...rest}
      >
        <span className="ph-select-value">{current ? current.label : placeholder}</span>
        <ChevronDown size={16} aria-hidden className="ph-select-chevron" />
      </button>
      {open && (
        <SelectContext.Provider value={{ selected: value, active, setActive, choose, optionId }}>
          <div ref={listRef} id={listId} role="listbox" className="ph-select-list" tabIndex={-1}>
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
