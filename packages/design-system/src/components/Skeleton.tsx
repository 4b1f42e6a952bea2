import type { HTMLAttributes } from "react";
import { cx } from "../cx";

export interface SkeletonProps extends HTMLAttributes<HTMLDivElement> {
  width?: number;
  height?: number;
  rounded?: "none" | "sm" | "md" | "lg" | "full";
  label?: string;
}

export function Skeleton({ width, height, rounded = "md", label = "Loading", className, style, ...rest }: SkeletonProps) {
  return (
    <div
      role="status"
      aria-busy="true"
      aria-label={label}
      className={cx("ph-skeleton ph-pulse", className)}
      data-rounded={rounded}
      style={{ width, height, ...style }}
      {...rest}
    />
  );
}

export interface SkeletonCardProps extends HTMLAttributes<HTMLDivElement> {
  lines?: number;
  label?: string;
}

export function SkeletonCard({ lines = 3, label = "Loading", className, ...rest }: SkeletonCardProps) {
  return (
    <div role="status" aria-busy="true" aria-label={label} className={cx("ph-card ph-skeleton-card ph-pulse", className)} {...rest}>
      <div className="ph-skeleton-bar" data-kind="heading" />
      {Array.from({ length: lines }, (_, i) => (
        <div key={i} className="ph-skeleton-bar" style={i === lines - 1 ? { width: "66.666%" } : undefined} />
      ))}
    </div>
  );
}
