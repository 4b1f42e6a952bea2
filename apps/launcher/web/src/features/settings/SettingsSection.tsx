import { forwardRef, useId, type ButtonHTMLAttributes, type ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { cx, Icon } from "@corvane/design-system";

export interface SettingsSectionProps {
  icon: LucideIcon;
  title: string;
  children?: ReactNode;
  "data-testid"?: string;
}

/** The bordered panel that every block of every settings tab sits in. */
export function SettingsSection({ icon, title, children, ...rest }: SettingsSectionProps) {
  const headingId = useId();
  return (
    <section className="settings-section" aria-labelledby={headingId} {...rest}>
      <div className="settings-section-head">
        <Icon icon={icon} size={16} className="settings-section-icon" />
        <h2 id={headingId} className="ph-text-heading settings-section-title">
          {title}
        </h2>
      </div>
      {children}
    </section>
  );
}

export interface SettingsButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  icon?: LucideIcon;
}

/** Outline style: bordered, small medium-weight text, optional 14 px icon. */
export const OutlineButton = forwardRef<HTMLButtonElement, SettingsButtonProps>(function OutlineButton(
  { icon, className, children, type, ...rest },
  ref,
) {
  return (
    <button ref={ref} type={type ?? "button"} className={cx("settings-button", "settings-button-outline", className)} {...rest}>
      {icon && <Icon icon={icon} size={14} />}
      {children}
    </button>
  );
});

/** Accent style: filled with the shell accent, small semibold text. */
export const AccentButton = forwardRef<HTMLButtonElement, SettingsButtonProps>(function AccentButton(
  { icon, className, children, type, ...rest },
  ref,
) {
  return (
    <button ref={ref} type={type ?? "button"} className={cx("settings-button", "settings-button-accent", className)} {...rest}>
      {icon && <Icon icon={icon} size={14} />}
      {children}
    </button>
  );
});

/** A plain text button (row actions such as "Uninstall" or "Get update"). */
export function TextButton({ className, type, ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return <button type={type ?? "button"} className={cx("settings-text-button", className)} {...rest} />;
}

export function TabStack({ children, ...rest }: { children?: ReactNode; "data-testid"?: string }) {
  return (
    <div className="settings-tab-stack" {...rest}>
      {children}
    </div>
  );
}
