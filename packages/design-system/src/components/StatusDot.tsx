import type { HTMLAttributes } from "react";
import { cx } from "../cx";

export type DotStatus = "healthy" | "degraded" | "down" | "unknown";
const NAMES: Record<DotStatus, string> = { healthy: "Healthy", degraded: "Degraded", down: "Down", unknown: "Unknown" };

export interface StatusDotProps extends HTMLAttributes<HTMLSpanElement> {
  status: DotStatus;
  size?: "sm" | "md";
  pulse?: boolean;
}

export function StatusDot({ status, size = "md", pulse = false, className, ...rest }: StatusDotProps) {
  return (
    <span
      role="img"
      aria-label={NAMES[status]}
      className={cx("ph-status-dot", className)}
      data-status={status}
      data-size={size}
      data-pulse={pulse ? "true" : undefined}
      {...rest}
    />
  );
}
