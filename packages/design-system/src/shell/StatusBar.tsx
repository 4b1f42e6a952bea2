import type { ReactNode } from "react";
import type { BridgeStatus } from "./types";

const TEXT: Record<BridgeStatus, string> = {
  online: "Bridge online",
  degraded: "Realtime offline",
  connecting: "Bridge connecting…",
  offline: "Bridge offline",
  none: "No Bridge yet",
  checking: "Checking…",
};

export interface StatusBarProps {
  bridgeStatus: BridgeStatus | string;
  showBridgeWhenHealthy?: boolean;
  left?: ReactNode;
  center?: ReactNode;
  right?: ReactNode;
}

export function StatusBar({ bridgeStatus, showBridgeWhenHealthy = false, left, center, right }: StatusBarProps) {
  const status: BridgeStatus = bridgeStatus in TEXT ? (bridgeStatus as BridgeStatus) : "offline";
  const showText = status !== "online" || showBridgeWhenHealthy;
  return (
    <footer className="ph-status-bar" data-testid="status-bar">
      <div className="ph-status-area" data-area="start">
        <span className="ph-status-bridge" data-testid="status-bridge" data-status={status}>
          <span className="ph-bridge-dot" data-status={status} aria-hidden />
          {showText && <span>{TEXT[status]}</span>}
        </span>
        {left}
      </div>
      <div className="ph-status-area" data-area="center">
        {center}
      </div>
      <div className="ph-status-area" data-area="end">
        {right}
      </div>
    </footer>
  );
}
