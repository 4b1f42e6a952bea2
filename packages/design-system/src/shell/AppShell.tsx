import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { applyPersistedHighContrast, kvStore, type AccentName } from "@corvane/app-runtime";
import { focusableWithin, keepFocusOnPage, trapTab } from "../focus";
import { ActivityBar } from "./ActivityBar";
import { BridgeErrorBanner } from "./BridgeErrorBanner";
import { StatusBar } from "./StatusBar";
import { Titlebar } from "./Titlebar";
import type { ActivityBarSection, BridgeStatus, LinkComponent } from "./types";
import type { Crumb } from "./breadcrumb";

export const DEFAULT_ACTIVITY_BAR_KEY = "corvane:activity-bar-expanded";
export const NARROW_VIEWPORT_PX = 768;

export interface AppShellProps {
  productAccent: AccentName;
  productName: string;
  sections: readonly ActivityBarSection[];
  onSelect: (target: string) => void;
  bridgeStatus: BridgeStatus;
  bridgePort?: number;
  onBridgeRetry?: () => void;
  currentPath: string;
  linkComponent?: LinkComponent;
  appIcon?: ReactNode;
  breadcrumb?: readonly Crumb[];
  compactTitlebar?: boolean;
  showBridgeWhenHealthy?: boolean;
  /** Whether a Bridge status other than online also shows the banner over the page (the status bar always shows it). */
  showBridgeBanner?: boolean;
  statusBarLeft?: ReactNode;
  statusBarRight?: ReactNode;
  onOpenSettings?: () => void;
  onOpenHelp?: () => void;
  activityBarStorageKey?: string;
  children?: ReactNode;
}

function isNarrow(): boolean {
  return typeof window !== "undefined" && window.innerWidth < NARROW_VIEWPORT_PX;
}

function isEditable(el: Element | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  return el.isContentEditable || el.matches("input, textarea, select, [contenteditable='true'], [contenteditable='']");
}

export function AppShell({
  productAccent,
  productName,
  sections,
  onSelect,
  bridgeStatus,
  bridgePort,
  onBridgeRetry,
  currentPath,
  linkComponent,
  appIcon,
  breadcrumb,
  compactTitlebar = false,
  showBridgeWhenHealthy = false,
  showBridgeBanner = true,
  statusBarLeft,
  statusBarRight,
  onOpenSettings,
  activityBarStorageKey = DEFAULT_ACTIVITY_BAR_KEY,
  children,
}: AppShellProps) {
  const [expanded, setExpanded] = useState(() => kvStore.getString(activityBarStorageKey) === "true");
  const [narrow, setNarrow] = useState(isNarrow);
  const [overlayOpen, setOverlayOpen] = useState(false);
  const overlayRef = useRef<HTMLDivElement>(null);
  const expandedRef = useRef(expanded);
  expandedRef.current = expanded;

  useLayoutEffect(() => {
    applyPersistedHighContrast();
  }, []);

  // A removed or disabled focused element hands the focus on instead of dropping it to the page.
  useEffect(() => keepFocusOnPage(), []);

  useEffect(() => {
    let wasNarrow = isNarrow();
    const onResize = () => {
      const now = isNarrow();
      setNarrow(now);
      if (now && !wasNarrow && expandedRef.current) setOverlayOpen(true);
      if (!now) setOverlayOpen(false);
      wasNarrow = now;
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  useEffect(() => {
    if (overlayOpen && overlayRef.current) (focusableWithin(overlayRef.current)[0] ?? overlayRef.current).focus();
  }, [overlayOpen]);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && e.key === "," && !e.altKey && !e.shiftKey) {
        if (isEditable(document.activeElement)) return;
        e.preventDefault();
        onOpenSettings?.();
      } else if (e.key === "Escape") {
        setOverlayOpen(false);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [onOpenSettings]);

  const toggleActivityBar = useCallback(() => {
    if (isNarrow()) {
      setOverlayOpen((o) => !o);
      return;
    }
    setExpanded((was) => {
      kvStore.set(activityBarStorageKey, was ? "false" : "true");
      return !was;
    });
  }, [activityBarStorageKey]);

  const select = (target: string) => {
    setOverlayOpen(false);
    onSelect(target);
  };

  return (
    <div
      className="ph-app-shell"
      data-testid="app-shell"
      data-product-accent={productAccent}
      data-layout={narrow ? "compact" : "workspace"}
    >
      <Titlebar
        productName={productName}
        appIcon={appIcon}
        currentPath={currentPath}
        breadcrumb={breadcrumb}
        linkComponent={linkComponent}
        compact={compactTitlebar}
        onToggleActivityBar={toggleActivityBar}
      />
      <div className="ph-shell-body">
        {!narrow && (
          <div className="ph-activity-pane" data-expanded={expanded ? "true" : "false"}>
            <ActivityBar sections={sections} currentPath={currentPath} expanded={expanded} onSelect={select} />
          </div>
        )}
        <div className="ph-main-column">
          {showBridgeBanner && <BridgeErrorBanner status={bridgeStatus} port={bridgePort} onRetry={onBridgeRetry} />}
          <main id="main-content" tabIndex={-1} className="ph-main" data-testid="main-content">
            {children}
          </main>
        </div>
      </div>
      <StatusBar bridgeStatus={bridgeStatus} showBridgeWhenHealthy={showBridgeWhenHealthy} left={statusBarLeft} right={statusBarRight} />
      {narrow && overlayOpen && (
        <div className="ph-activity-overlay" data-testid="activity-bar-overlay">
          <div className="ph-activity-scrim" onMouseDown={() => setOverlayOpen(false)} />
          <div
            ref={overlayRef}
            role="dialog"
            aria-modal="true"
            aria-label="Activity bar"
            tabIndex={-1}
            className="ph-activity-overlay-panel"
            onKeyDown={(e) => {
              if (e.key === "Escape") setOverlayOpen(false);
              else if (overlayRef.current) trapTab(e, overlayRef.current);
            }}
          >
            <ActivityBar sections={sections} currentPath={currentPath} expanded onSelect={select} />
          </div>
        </div>
      )}
    </div>
  );
}
