import { useEffect, type MouseEvent, type ReactNode } from "react";
import { ArrowLeft, RefreshCw, Settings, Sparkles } from "lucide-react";
import { Button, isUnhandledEscape, Skeleton } from "@corvane/design-system";
import type { EffectiveSettings, MutationResult } from "../schemas";
import { AutonomySettingsSection } from "./AutonomySettingsSection";
import { GovernanceSummary } from "./GovernanceSummary";
import { HostedInferenceSettingsSection } from "./HostedInferenceSettingsSection";
import { findOrvelSetting } from "./model";
import { OperationsSettingsSection } from "./OperationsSettingsSection";
import type { Handler } from "./parts";
import { ProviderSettingsSection } from "./ProviderSettingsSection";
import "./surface.css";

export interface OrvelSettingsSurfaceProps {
  settings: EffectiveSettings | null;
  loading: boolean;
  error: string | null;
  onRefresh: () => Promise<void> | void;
  onConfigureProvider?: Handler<[Record<string, string> & { provider: string }]>;
  onRemoveCredential?: Handler<[string]>;
  onTestConnection?: Handler<[string]>;
  onTestCapability?: Handler<[string]>;
  onRevealTarget?: Handler<[string]>;
  onSetAutonomy?: Handler<[string]>;
  onSetCapabilityOverride?: Handler<[boolean]>;
  onSetOperations?: Handler<[Record<string, number>]>;
  onConfigureHostedInference?: Handler<[Record<string, unknown>]>;
  onStopAllRuns?: () => Promise<MutationResult>;
  onExportSupportBundle?: () => Promise<MutationResult>;
  onReturnToOrvel?: () => void;
  returnToOrvelHref?: string;
  /** Where the return goes, as the header names it ("Orvel" unless the host says otherwise). */
  returnLabel?: string;
  hostName?: string;
  organizationControls?: ReactNode;
  /** The account site's host name, which the governance summary names as an authority. */
  accountHost?: string;
}

function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) {
    return !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"].includes(target.type);
  }
  return target.isContentEditable;
}

/** A successful change first reads the settings again, then answers. */
function refreshing<A extends unknown[]>(handler: Handler<A> | undefined, refresh: () => Promise<void> | void): Handler<A> | undefined {
  if (!handler) return undefined;
  return async (...args: A) => {
    const result = await handler(...args);
    if (result.success) await refresh();
    return result;
  };
}

export function OrvelSettingsSurface(props: OrvelSettingsSurfaceProps) {
  const { settings, loading, error, onRefresh, onReturnToOrvel } = props;
  const returnTo = `Return to ${props.returnLabel ?? "Orvel"}`;

  useEffect(() => {
    if (!onReturnToOrvel) return;
    const onKey = (e: KeyboardEvent) => {
      if (!isUnhandledEscape(e) || typingTarget(e.target)) return;
      e.preventDefault();
      onReturnToOrvel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onReturnToOrvel]);

  const showHosted = !!findOrvelSetting(settings, "hostedInference.environment");
  const refresh = onRefresh;
  const links: [string, string][] = [
    ["Provider", "#orvel-provider"],
    ...(showHosted ? ([["Hosted", "#orvel-hosted-inference"]] as [string, string][]) : []),
    ["Approval", "#orvel-autonomy"],
    ["Operations", "#orvel-operations"],
    ...(props.organizationControls ? ([["Organization", "#orvel-organization"]] as [string, string][]) : []),
    ["Governance", "#orvel-governance"],
  ];

  const jump = (e: MouseEvent<HTMLAnchorElement>, hash: string) => {
    // In-page anchors scroll without adding history entries the Escape key would step through.
    e.preventDefault();
    document.getElementById(hash.slice(1))?.scrollIntoView?.({ block: "start" });
  };

  return (
    <div className="orvel-surface" data-testid="orvel-settings-surface">
      <header className="orvel-header">
        {onReturnToOrvel ? (
          <Button variant="ghost" size="sm" aria-label={returnTo} leftIcon={<ArrowLeft size={16} aria-hidden />} onClick={onReturnToOrvel} title={returnTo} />
        ) : props.returnToOrvelHref ? (
          <a className="ph-button" data-variant="ghost" data-size="sm" href={props.returnToOrvelHref} aria-label={returnTo}>
            <ArrowLeft size={16} aria-hidden />
          </a>
        ) : (
          <span className="orvel-badge" aria-hidden>
            <Sparkles size={16} />
          </span>
        )}
        <div className="orvel-header-text">
          <div className="orvel-title-row">
            <h2 className="orvel-title">Orvel settings</h2>
            {props.hostName && <span className="ph-chip">{props.hostName}</span>}
          </div>
          <p className="ph-text-body ph-muted">
            One effective configuration for inference, data boundaries, and approval behavior on this device.
          </p>
          {onReturnToOrvel && <p className="ph-text-caption ph-muted" data-testid="orvel-return-hint">{`Press Esc to ${returnTo.charAt(0).toLowerCase()}${returnTo.slice(1)}.`}</p>}
        </div>
        <Button
          variant="ghost"
          size="sm"
          leftIcon={<RefreshCw size={14} aria-hidden className={loading ? "ph-spin" : undefined} />}
          disabled={loading}
          onClick={() => void refresh()}
        >
          Refresh
        </Button>
      </header>
      <nav className="orvel-section-bar" aria-label="Orvel settings sections">
        {links.map(([label, href]) => (
          <a key={href} href={href} className="orvel-section-link" onClick={(e) => jump(e, href)}>
            {label}
          </a>
        ))}
      </nav>
      <div className="orvel-body">
        {!settings && loading ? (
          <div data-testid="orvel-settings-loading" className="orvel-loading">
            {[0, 1, 2].map((i) => (
              <Skeleton key={i} height={96} label="Loading Orvel settings" />
            ))}
          </div>
        ) : !settings && error ? (
          <div role="alert" className="orvel-unavailable">
            <Settings size={20} aria-hidden />
            <h3 className="orvel-subhead">Orvel settings are unavailable</h3>
            <p className="ph-text-body ph-muted">{error}</p>
            <Button variant="secondary" size="sm" onClick={() => void refresh()}>
              Try again
            </Button>
          </div>
        ) : settings ? (
          <>
            {error && <p role="status" className="orvel-warning ph-text-body">{error}</p>}
            <ProviderSettingsSection
              settings={settings}
              onConfigureProvider={refreshing(props.onConfigureProvider, refresh)}
              onRemoveCredential={refreshing(props.onRemoveCredential, refresh)}
              onTestConnection={props.onTestConnection}
              onTestCapability={refreshing(props.onTestCapability, refresh)}
              onRevealTarget={props.onRevealTarget}
            />
            {showHosted && (
              <HostedInferenceSettingsSection settings={settings} onConfigureHostedInference={refreshing(props.onConfigureHostedInference, refresh)} />
            )}
            <AutonomySettingsSection
              settings={settings}
              onSetAutonomy={refreshing(props.onSetAutonomy, refresh)}
              onSetCapabilityOverride={refreshing(props.onSetCapabilityOverride, refresh)}
            />
            <OperationsSettingsSection
              settings={settings}
              onSetOperations={refreshing(props.onSetOperations, refresh)}
              onStopAllRuns={props.onStopAllRuns}
              onExportSupportBundle={props.onExportSupportBundle}
            />
            {props.organizationControls}
            <GovernanceSummary settings={settings} accountHost={props.accountHost ?? ""} />
          </>
        ) : null}
      </div>
    </div>
  );
}
