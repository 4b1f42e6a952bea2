import { useEffect, useRef, type InputHTMLAttributes } from "react";
import { Check, Minus } from "lucide-react";
import { cx, slugWords } from "../cx";

export interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "checked" | "type" | "onChange"> {
  checked?: boolean | "indeterminate";
  onCheckedChange?: (checked: boolean) => void;
  label?: string;
}

export function Checkbox({ checked = false, onCheckedChange, label, id, className, disabled, ...rest }: CheckboxProps) {
  const ref = useRef<HTMLInputElement>(null);
  const indeterminate = checked === "indeterminate";
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = indeterminate;
  }, [indeterminate]);
  const boxId = id ?? (label ? `cb-${slugWords(label)}` : undefined);
  const state = indeterminate ? "indeterminate" : checked ? "checked" : "unchecked";
  return (
    <span className={cx("ph-checkbox", className)} data-state={state} data-disabled={disabled ? "true" : undefined}>
      <span className="ph-checkbox-box">
        <input
          ref={ref}
          id={boxId}
          type="checkbox"
          checked={checked === true}
          aria-checked={indeterminate ? "mixed" : checked === true}
          disabled={disabled}
          onChange={(e) => onCheckedChange?.(e.currentTarget.checked)}
          {...rest}
        />
        {indeterminate ? <Minus size={12} strokeWidth={3} aria-hidden /> : checked ? <Check size={12} strokeWidth={3} aria-hidden /> : null}
      </span>
      {label && (
        <label htmlFor={boxId} className="ph-checkbox-label">
          {label}
        </label>
      )}
    </span>
  );
}
