import { useRef, type ReactNode } from "react";
import { cx } from "../cx";

export interface SettingsTab {
  id: string;
  label: string;
  /** Drawn before the label, hidden from assistive technology. */
  icon?: ReactNode;
  content: ReactNode;
}

export interface SettingsShellProps {
  header?: ReactNode;
  tabs: readonly SettingsTab[];
  activeTab?: string;
  onTabChange?: (id: string) => void;
  className?: string;
  "data-testid"?: string;
}

export function SettingsShell({ header, tabs, activeTab, onTabChange, className, ...rest }: SettingsShellProps) {
  const stripRef = useRef<HTMLDivElement>(null);
  const active = tabs.find((t) => t.id === activeTab) ?? tabs[0];
  const onKeyDown = (e: React.KeyboardEvent) => {
    const at = tabs.findIndex((t) => t.id === active?.id);
    const next =
      e.key === "ArrowRight"
        ? tabs[(at + 1) % tabs.length]
        : e.key === "ArrowLeft"
          ? tabs[(at + tabs.length - 1) % tabs.length]
          : e.key === "Home"
            ? tabs[0]
            : e.key === "End"
              ? tabs[tabs.length - 1]
              : undefined;
    if (!next) return;
    e.preventDefault();
    onTabChange?.(next.id);
    Array.from(stripRef.current?.querySelectorAll<HTMLButtonElement>("[role=tab]") ?? [])
      .find((el) => el.dataset.tab === next.id)
      ?.focus();
  };
  return (
    <div className={cx("ph-settings-shell", className)} {...rest}>
      {header}
      {tabs.length > 1 && (
        <div ref={stripRef} role="tablist" aria-label="Settings sections" className="ph-settings-tabs" onKeyDown={onKeyDown}>
          {tabs.map((tab) => {
            const selected = tab.id === active?.id;
            return (
              <button
                key={tab.id}
                type="button"
                role="tab"
                data-tab={tab.id}
                id={`settings-tab-${tab.id}`}
                aria-selected={selected}
                aria-controls={`settings-panel-${tab.id}`}
                tabIndex={selected ? 0 : -1}
                className="ph-settings-tab"
                onClick={() => onTabChange?.(tab.id)}
              >
                {tab.icon && (
                  <span className="ph-settings-tab-icon" aria-hidden="true">
                    {tab.icon}
                  </span>
                )}
                {tab.label}
              </button>
            );
          })}
        </div>
      )}
      {active && (
        <div role="tabpanel" id={`settings-panel-${active.id}`} aria-labelledby={tabs.length > 1 ? `settings-tab-${active.id}` : undefined} className="ph-settings-panel">
          {active.content}
        </div>
      )}
    </div>
  );
}
