import { isValidElement, cloneElement, type ReactElement } from "react";
import { cx } from "../cx";
import { Tooltip } from "../components/Tooltip";
import type { ActivityBarItem, ActivityBarSection } from "./types";

export function isItemActive(currentPath: string, target: string): boolean {
  return currentPath === target || currentPath.startsWith(`${target}/`);
}

export interface ActivityBarProps {
  sections: readonly ActivityBarSection[];
  currentPath: string;
  expanded: boolean;
  onSelect: (target: string) => void;
  className?: string;
}

function sized(icon: ActivityBarItem["icon"], size: number) {
  return isValidElement(icon) ? cloneElement(icon as ReactElement<{ size?: number; "aria-hidden"?: boolean }>, { size, "aria-hidden": true }) : icon;
}

export function ActivityBar({ sections, currentPath, expanded, onSelect, className }: ActivityBarProps) {
  return (
    <nav aria-label="Activity bar" className={cx("ph-activity-bar", className)} data-expanded={expanded ? "true" : "false"} data-testid="activity-bar">
      {sections.map((section, index) => {
        const sectionActive = section.items.some((i) => isItemActive(currentPath, i.target));
        return (
          <div key={section.id} className="ph-activity-section" data-section={section.id} data-first={index === 0 ? "true" : undefined}>
            {expanded && (
              <div className="ph-activity-heading" data-active={sectionActive ? "true" : undefined}>
                {section.label}
              </div>
            )}
            {section.items.map((item) => {
              const active = isItemActive(currentPath, item.target);
              const button = (
                <button
                  type="button"
                  className="ph-activity-item"
                  aria-pressed={active}
                  aria-label={expanded ? undefined : item.label}
                  data-active={active ? "true" : "false"}
                  data-testid={`activity-item-${item.id}`}
                  disabled={item.disabled}
                  onClick={() => {
                    if (!item.disabled) onSelect(item.target);
                  }}
                >
                  <span className="ph-activity-icon">{sized(item.icon, expanded ? 16 : 22)}</span>
                  {expanded && <span className="ph-activity-label">{item.label}</span>}
                  {item.badge != null && <span className="ph-activity-badge">{item.badge}</span>}
                </button>
              );
              return expanded ? (
                <div key={item.id}>{button}</div>
              ) : (
                <Tooltip key={item.id} content={item.label} placement="right" delay={0}>
                  {button}
                </Tooltip>
              );
            })}
          </div>
        );
      })}
    </nav>
  );
}
