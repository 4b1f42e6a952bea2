import { useEffect, useState } from "react";
import { Activity, Shield } from "lucide-react";
import { countRunningProducts, useProxyConfig, type HealthRecord } from "@corvane/app-runtime";
import { Kbd, Tooltip } from "@corvane/design-system";
import { useCoachAnchors } from "../features/onboarding";

export function RunningCountIndicator({ health }: { health: HealthRecord }) {
  const count = countRunningProducts(health);
  return (
    <span className="ph-status-item" data-testid="status-running-count" data-count={count}>
      <Activity size={12} aria-hidden />
      {count} running
    </span>
  );
}

export type EgressMode = "zero-egress" | "proxied" | "direct";

const EGRESS: Record<EgressMode, { label: string; tooltip: string; shield: boolean }> = {
  "zero-egress": { label: "Zero-egress", tooltip: "Air-gapped: no network egress", shield: true },
  proxied: { label: "Proxied", tooltip: "Egress via the configured proxy", shield: true },
  direct: { label: "Direct", tooltip: "Direct network egress", shield: false },
};

export function egressMode(online: boolean, proxied: boolean): EgressMode {
  if (!online) return "zero-egress";
  return proxied ? "proxied" : "direct";
}

/** Follows the web view's online state and the stored proxy record as it is saved or cleared. */
export function EgressModeIndicator() {
  const [online, setOnline] = useState(true);
  const proxied = useProxyConfig() !== null;
  useEffect(() => {
    setOnline(navigator.onLine);
    const on = () => setOnline(true);
    const off = () => setOnline(false);
    window.addEventListener("online", on);
    window.addEventListener("offline", off);
    return () => {
      window.removeEventListener("online", on);
      window.removeEventListener("offline", off);
    };
  }, []);
  const mode = egressMode(online, proxied);
  const { label, tooltip, shield } = EGRESS[mode];
  return (
    <Tooltip content={tooltip} placement="top">
      <span className="ph-status-item" data-testid="status-egress" data-mode={mode} tabIndex={0} aria-label={`${label}: ${tooltip}`}>
        {shield && <Shield size={12} aria-hidden />}
        {label}
      </span>
    </Tooltip>
  );
}

/** The status bar's palette hint; the coach tour's last step points at it. */
export function PaletteHint() {
  const anchors = useCoachAnchors();
  return (
    <span ref={anchors?.palette} className="ph-status-item" data-testid="status-palette-hint">
      Command palette <Kbd shortcut="mod+K" />
    </span>
  );
}
