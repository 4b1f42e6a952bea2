import type { HTMLAttributes, ReactNode } from "react";
import { cx } from "../cx";

export function ToolScreen({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cx("ph-tool-screen", className)} {...rest} />;
}

export interface ToolHeaderProps extends Omit<HTMLAttributes<HTMLElement>, "title"> {
  icon?: ReactNode;
  status?: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
}

export function ToolHeader({ icon, status, title, subtitle, actions, className, ...rest }: ToolHeaderProps) {
  return (
    <header className={cx("ph-tool-header console-divider-b", className)} {...rest}>
      {icon && <div className="ph-tool-header-icon">{icon}</div>}
      <div className="ph-tool-header-text">
        {status && <div className="ph-tool-header-status ph-text-caption">{status}</div>}
        <h1 className="ph-text-title">{title}</h1>
        {subtitle && <p className="ph-text-body ph-muted">{subtitle}</p>}
      </div>
      {actions && <div className="ph-tool-header-actions">{actions}</div>}
    </header>
  );
}

export interface ToolSectionProps extends Omit<HTMLAttributes<HTMLElement>, "title"> {
  title?: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
}

export function ToolSection({ title, description, action, className, children, ...rest }: ToolSectionProps) {
  return (
    <section className={cx("ph-card ph-tool-section", className)} {...rest}>
      {(title || description || action) && (
        <div className="ph-tool-section-head">
          <div>
            {title && <h2 className="ph-tool-section-title">{title}</h2>}
            {description && <p className="ph-text-body ph-muted">{description}</p>}
          </div>
          {action}
        </div>
      )}
      <div className="ph-tool-section-body">{children}</div>
    </section>
  );
}
