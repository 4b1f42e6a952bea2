import type { ButtonHTMLAttributes } from "react";
import { cx, slugWords } from "../cx";

export interface ToggleProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "onChange"> {
  checked: boolean;
  onCheckedChange?: (checked: boolean) => void;
  label?: string;
  size?: "sm" | "md";
  accentColor?: string;
}

export function Toggle({
  checked,
  onCheckedChange,
  label,
  size = "md",
  accentColor,
  id,
  className,
  disabled,
  style,
  onClick,
  ...rest
}: ToggleProps) {
  const switchId = id ?? (label ? `toggle-${slugWords(label)}` : undefined);
  return (
    <span className={cx("ph-toggle-row", className)}>
      <button
        type="button"
        role="switch"
        id={switchId}
        aria-checked={checked}
        className="ph-toggle"
        data-state={checked ? "on" : "off"}
        data-size={size}
        disabled={disabled}
        style={accentColor ? { ...style, ["--toggle-accent" as string]: accentColor } : style}
        {...rest}
        onClick={(event) => {
          // A caller's click handler runs first and may cancel the change; it never replaces it.
          onClick?.(event);
          if (!event.defaultPrevented) onCheckedChange?.(!checked);
        }}
      >
        <span className="ph-toggle-thumb" aria-hidden />
      </button>
      {label && (
        <label htmlFor={switchId} className="ph-toggle-label">
          {label}
        </label>
      )}
    </span>
  );
}
