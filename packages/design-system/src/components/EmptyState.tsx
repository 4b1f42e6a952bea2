import type { ReactNode } from "react";
import { cx } from "../cx";
import { Button } from "./Button";

export interface EmptyStateAction {
  label: string;
  onClick: () => void;
  variant?: "primary" | "secondary";
  icon?: ReactNode;
}

export interface EmptyStateProps {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: EmptyStateAction;
  examples?: readonly string[];
  commandHint?: string;
  className?: string;
  "data-testid"?: string;
}

export function EmptyState({ icon, title, description, action, examples, commandHint, className, ...rest }: EmptyStateProps) {
  return (
    <div className={cx("ph-empty", className)} {...rest}>
      {icon && <div className="ph-empty-icon">{icon}</div>}
      <p className="ph-empty-title">{title}</p>
      {description && <p className="ph-empty-description">{description}</p>}
      {action && (
        <Button variant={action.variant ?? "primary"} size="sm" leftIcon={action.icon} onClick={action.onClick}>
          {action.label}
        </Button>
      )}
      {examples && examples.length > 0 && (
        <div className="ph-empty-examples">
          <span>Try</span>
          {examples.map((ex) => (
            <span key={ex} className="ph-chip">
              {ex}
            </span>
          ))}
        </div>
      )}
      {commandHint && <code className="ph-empty-command">{commandHint}</code>}
    </div>
  );
}
