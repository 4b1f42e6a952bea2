import type { ComponentType, ReactNode } from "react";

/**
 * "none": no Bridge is to be expected (nothing is installed that runs one), which is no fault.
 * "checking": not known yet (the first health check, or what is installed, has not answered).
 */
export type BridgeStatus = "online" | "degraded" | "connecting" | "offline" | "none" | "checking";

export interface ActivityBarItem {
  id: string;
  label: string;
  target: string;
  icon: ReactNode;
  badge?: ReactNode;
  disabled?: boolean;
  children?: readonly ActivityBarItem[];
}

export interface ActivityBarSection {
  id: string;
  label: string;
  items: readonly ActivityBarItem[];
}

export interface LinkProps {
  href: string;
  className?: string;
  children?: ReactNode;
  "aria-label"?: string;
  "aria-current"?: "page";
  "data-testid"?: string;
  title?: string;
}

export type LinkComponent = ComponentType<LinkProps>;

export function PlainLink({ href, children, ...rest }: LinkProps) {
  return (
    <a href={href} {...rest}>
      {children}
    </a>
  );
}

/** Marks the parts of the title bar that move the frameless window when dragged. */
export const DRAG_REGION_ATTRIBUTE = "data-corvane-drag-region";
