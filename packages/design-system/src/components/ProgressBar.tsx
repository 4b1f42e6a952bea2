import type { HTMLAttributes } from "react";
import { cx } from "../cx";

export interface ProgressBarProps extends HTMLAttributes<HTMLDivElement> {
  value?: number | null;
  label?: string;
  showPercent?: boolean;
  size?: "sm" | "md" | "lg";
  variant?: "default" | "success" | "warning" | "error";
}

export function ProgressBar({ value, label, showPercent = false, size = "md", variant = "default", className, ...rest }: ProgressBarProps) {
  const known = typeof value === "number" && Number.isFinite(value);
  const pct = known ? Math.min(100, Math.max(0, value)) : 0;
  return (
    <div className={cx("ph-progress", className)} data-size={size} data-variant={variant} data-indeterminate={known ? undefined : "true"} {...rest}>
      {(label || (showPercent && known)) && (
        <div className="ph-progress-head">
          {label && <span>{label}</span>}
          {showPercent && known && <span className="ph-progress-percent">{Math.round(pct)}%</span>}
        </div>
      )}
      <div
        className="ph-progress-track"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={known ? Math.round(pct) : undefined}
      >
        <div className={cx("ph-progress-fill", !known && "ph-pulse")} style={known ? { width: `${pct}%` } : undefined} />
      </div>
    </div>
  );
}
