import { useEffect, useState } from "react";
import { Activity, Shield, TriangleAlert } from "lucide-react";
import { countRunningProducts, useProxyConfig, type HealthRecord, type Product } from "@corvane/app-runtime";
import { Kbd, Tooltip } from "@corvane/design-system";
import { useCoachAnchors } from "../features/onboarding";

/** The running count; nothing until the first health check has answered, when no count is known. */
export function RunningCountIndicator({ health, known = true }: { health: HealthRecord; known?: boolean }) {
  if (!known) return null;
  const count = countRunningProducts(health);
  return (
    <span className="ph-status-item" data-testid="status-running-count" data-count={count}>
      <Activity size={12} aria-hidden />
      {count} running
    </span>
  );
}

/** "Port 5100 is in use by another program", "Ports 5100 and 5101 are in use by other programs". */
export function portsInUseText(products: readonly Product[]): string {
  const ports = products.map((p) => String(p.bridgePort));
  if (ports.length === 1) return `Port ${ports[0]} is in use by another program`;
  const list = `${ports.slice(0, -1).join(", ")} and ${ports[ports.length - 1]}`;
  return `Ports ${list} are in use by other programs`;
}

/** The Bridge ports that another program holds, so no Bridge can start there; nothing while there are none. */
export function PortsInUseIndicator({ products }: { products: readonly Product[] }) {
  if (products.length === 0) return null;
  return (
    <span className="ph-status-item ph-status-warning" data-testid="status-ports-in-use">
      <TriangleAlert size={12} aria-hidden />
      {portsInUseText(products)}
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
