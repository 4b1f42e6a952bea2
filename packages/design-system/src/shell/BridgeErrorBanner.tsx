import { Loader2, RefreshCw, TriangleAlert } from "lucide-react";
import { SupportLink } from "../components/Chips";
import { Button } from "../components/Button";

export interface BridgeErrorBannerProps {
  status: string;
  port?: number;
  onRetry?: () => void;
  offlineMessage?: string;
  onCopyDiagnostics?: () => void;
  supportSubject?: string;
}

export function BridgeErrorBanner({ status, port, onRetry, offlineMessage, onCopyDiagnostics, supportSubject }: BridgeErrorBannerProps) {
  if (status === "online" || status === "none" || status === "checking") return null;
  const retry = onRetry && (
    <Button variant="secondary" size="sm" leftIcon={<RefreshCw size={16} aria-hidden />} onClick={onRetry}>
      Retry
    </Button>
  );
  if (status === "degraded") {
    return (
      <div role="status" className="ph-bridge-banner" data-status="degraded" data-testid="bridge-banner">
        <span>Live updates paused — the Bridge is connected but the realtime stream is offline.</span>
        {retry}
      </div>
    );
  }
  if (status === "connecting") {
    return (
      <div role="status" className="ph-bridge-banner" data-status="connecting" data-testid="bridge-banner">
        <Loader2 size={16} className="ph-spin" aria-hidden />
        <span>Reconnecting to Bridge…</span>
      </div>
    );
  }
  return (
    <div role="alert" className="ph-bridge-banner" data-status="offline" data-testid="bridge-banner">
      <TriangleAlert size={16} aria-hidden />
      <span>
        {offlineMessage ?? "Can't reach the Bridge"}
        {port !== undefined && (
          <>
            {" on "}
            <code>{`http://localhost:${port}`}</code>
          </>
        )}
        .
      </span>
      <SupportLink subject={supportSubject} />
      {onCopyDiagnostics && (
        <Button variant="ghost" size="sm" onClick={onCopyDiagnostics}>
          Copy diagnostics
        </Button>
      )}
      {retry}
    </div>
  );
}
