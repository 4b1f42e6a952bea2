import type { ReactNode } from "react";
import { PanelLeft } from "lucide-react";
import { globalPageApi } from "@corvane/app-runtime";
import { breadcrumbFromPath, type Crumb } from "./breadcrumb";
import { DRAG_REGION_ATTRIBUTE, PlainLink, type LinkComponent } from "./types";
import { WindowControls } from "./WindowControls";

export interface TitlebarProps {
  productName: string;
  appIcon?: ReactNode;
  currentPath: string;
  breadcrumb?: readonly Crumb[];
  linkComponent?: LinkComponent;
  compact?: boolean;
  onToggleActivityBar?: () => void;
}

const drag = { [DRAG_REGION_ATTRIBUTE]: "" };

// A press on the bar itself (not on its buttons or links) moves the frameless window.
function onPointerDown(e: React.MouseEvent<HTMLElement>) {
  if (e.button !== 0) return;
  const target = e.target as Element;
  if (!target.closest(`[${DRAG_REGION_ATTRIBUTE}]`) || target.closest("button, a, input, select, textarea, [role='button']")) return;
  const win = globalPageApi()?.window;
  if (typeof win?.startDragging !== "function") return;
  e.preventDefault();
  void Promise.resolve(win.startDragging()).catch((reason: unknown) => console.warn("[window] startDragging failed", reason));
}

export function Titlebar({ productName, appIcon, currentPath, breadcrumb, linkComponent: Link = PlainLink, compact = true, onToggleActivityBar }: TitlebarProps) {
  const crumbs = breadcrumb ?? breadcrumbFromPath(currentPath);
  return (
    <header className="ph-titlebar" data-variant={compact ? "compact" : "full"} data-testid="titlebar" onMouseDown={onPointerDown} {...drag}>
      {!compact && onToggleActivityBar && (
        <button type="button" className="ph-titlebar-button" aria-label="Toggle activity bar" data-testid="activity-bar-toggle" onClick={onToggleActivityBar}>
          <PanelLeft size={16} aria-hidden />
        </button>
      )}
      <Link href="/" className="ph-titlebar-home" aria-label={`${productName} home`} data-testid="titlebar-home">
        {appIcon}
      </Link>
      <div className="ph-titlebar-crumbs" {...drag}>
        {crumbs.length > 0 && <span className="ph-titlebar-separator" aria-hidden {...drag} />}
        <nav aria-label="Breadcrumb" data-testid="breadcrumb" {...drag}>
          <ol {...drag}>
            {crumbs.map((c) => (
              <li key={c.target} {...drag}>
                {c.current ? (
                  <span aria-current="page" className="ph-crumb" data-current="true" {...drag}>
                    {c.label}
                  </span>
                ) : (
                  <Link href={c.target} className="ph-crumb">
                    {c.label}
                  </Link>
                )}
              </li>
            ))}
          </ol>
        </nav>
      </div>
      <div className="ph-titlebar-fill" {...drag} />
      <WindowControls />
    </header>
  );
}
