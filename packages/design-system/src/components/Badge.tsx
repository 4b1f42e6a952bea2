import type { HTMLAttributes } from "react";
import { cx } from "../cx";

export type BadgeVariant = "success" | "danger" | "warning" | "info" | "neutral";

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: BadgeVariant;
  size?: "sm" | "md";
}

export function Badge({ variant = "info", size = "md", className, ...rest }: BadgeProps) {
  return <span className={cx("ph-badge", className)} data-variant={variant} data-size={size} {...rest} />;
}
