import { useCallback, useEffect, useId, useState, type ReactNode } from "react";
import { Building2, Check, Clock, ExternalLink, RefreshCw, Unlink } from "lucide-react";
import { openExternalUrl } from "@corvane/app-runtime";
import { Button, Input, Select, SelectItem, Skeleton } from "@corvane/design-system";
import type { AISettingsClient } from "../client";
import type { AdminStatus, Organization } from "../schemas";
import type { SessionState } from "../../session";
import { bridgeErrorText } from "../envelope";
import { accessTokenOf } from "../session-token";
import { SectionHead } from "./parts";

export interface OrganizationControlsProps {
  client: AISettingsClient;
  session: SessionState;
  accountBaseUrl: string;
  /** Read the effective settings again after a change of enrollment. */
  onSettingsChanged?: () => void | Promise<void>;
  /** The health check finds a Bridge running: a request that could not reach it was kept from it by this window. */
  bridgeRunning?: boolean;
}

const capitalise = (s: string) => (s ? s[0]!.toUpperCase() + s.slice(1) : s);

export function OrganizationControls({ client, session, accountBaseUrl, onSettingsChanged, bridgeRunning = false }: OrganizationControlsProps) {
  const ids = useId();
  const [status, setStatus] = useState<AdminStatus | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [orgs, setOrgs] = useState<Organization[] | null>(null);
  const [choice, setChoice] = useState<string>("");
  const [deviceName, setDeviceName] = useState("Corvane on this device");
  const [busy, setBusy] = useState<null | "connect" | "sync" | "disconnect">(null);
  const [confirming, setConfirming] = useState(false);
  const token = accessTokenOf(session);

  // `keepMessage`: a read that follows an action leaves that action's own message standing.
  const readStatus = useCallback(
    async ({ keepMessage = false } = {}): Promise<AdminStatus | null> => {
      const r = await client.getAdminStatus();
      if (r.success && r.data) {
        setStatus(r.data);
        return r.data;
      }
      if (!r.success && !keepMessage) setMessage(r.error?.message ?? "Organization status could not be loaded.");
      return null;
    },
    [client],
  );

  useEffect(() => {
    void readStatus();
  }, [readStatus]);

  const needsOrgs = status?.featureEnabled === true && !status.enrolled && token !== null;
  useEffect(() => {
    if (!needsOrgs || orgs !== null || token === null) return;
    let live = true;
    void client.listAdminOrganizations(token).then((r) => {
      if (!live) return;
      if (r.success) {
        const list = Array.isArray(r.data) ? r.data : [];
        setOrgs(list);
        setChoice((c) => c || list[0]?.id || "");
      } else {
        // Asked and refused: nothing to choose from, and the message says why.
        setOrgs([]);
        setMessage(r.error?.message ?? "Organizations could not be loaded.");
      }
    });
    return () => {
      live = false;
    };
  }, [needsOrgs, orgs, token, client]);

  const chosen = orgs?.find((o) => o.id === choice);
  const orgLabel = (o: Organization) => `${o.name} · ${o.role}`;

  const connect = async () => {
    if (!chosen || token === null) return;
    setBusy("connect");
    try {
      const r = await client.enrollAdmin(chosen.id, deviceName.trim(), token);
      if (r.success) {
        // A success without a status in it: the status is read again.
        const now = r.data ?? (await readStatus({ keepMessage: true }));
        if (r.data) setStatus(r.data);
        setMessage(
          now?.deviceStatus === "pending"
            ? "Enrollment sent. A Orvel administrator must approve this device."
            : "Device connected and organization policy checked.",
        );
        await onSettingsChanged?.();
      } else {
        setMessage(r.error?.message ?? "This device could not be connected.");
      }
    } finally {
      setBusy(null);
    }
  };

  const sync = async () => {
    setBusy("sync");
    try {
      const r = await client.syncAdmin();
      if (r.success) {
        if (r.data) setStatus(r.data);
        else await readStatus({ keepMessage: true });
        setMessage("Organization policy is current.");
        await onSettingsChanged?.();
      } else {
        setMessage(r.error?.message ?? "Policy refresh was deferred.");
        await readStatus({ keepMessage: true });
      }
    } finally {
      setBusy(null);
    }
  };

  const disconnect = async () => {
    setBusy("disconnect");
    try {
      const r = await client.disconnectAdmin();
      if (r.success) {
        await readStatus({ keepMessage: true });
        setOrgs(null);
        setChoice("");
        setMessage("Local enrollment and cached organization policy were removed.");
        await onSettingsChanged?.();
      } else {
        setMessage(r.error?.message ?? "Local enrollment could not be removed.");
      }
    } finally {
      setConfirming(false);
      setBusy(null);
    }
  };

  let body: ReactNode;
  if (status === null) {
    body = <Skeleton height={64} label="Loading organization status" />;
  } else if (!status.featureEnabled) {
    body = (
      <div className="orvel-org-note">
        <p className="orvel-subhead">Standalone by default</p>
        <p className="ph-text-body ph-muted">
          Managed account sync is not activated for this installation. Device-local settings and any OS-deployed policy remain fully available.
        </p>
      </div>
    );
  } else if (!status.enrolled && token === null) {
    body = <p className="ph-text-body ph-muted">Sign in to Corvane to connect this device to an organization.</p>;
  } else if (!status.enrolled) {
    const listing = orgs === null;
    const none = !listing && orgs.length === 0;
    body = (
      <form
        className="orvel-fields"
        onSubmit={(e) => {
          e.preventDefault();
          void connect();
        }}
      >
        <div className="orvel-field">
          <label htmlFor={`${ids}-org`} className="orvel-field-label">Organization</label>
          <Select
            id={`${ids}-org`}
            value={choice || undefined}
            placeholder={listing ? "Loading organizations…" : none ? "No organizations available" : "Choose an organization"}
            disabled={listing || none || busy !== null}
            onValueChange={setChoice}
          >
            {(orgs ?? []).map((o) => (
              <SelectItem key={o.id} value={o.id}>
                {orgLabel(o)}
              </SelectItem>
            ))}
          </Select>
        </div>
        <div className="orvel-field">
          <label htmlFor={`${ids}-device`} className="orvel-field-label">Device name</label>
          <Input id={`${ids}-device`} maxLength={120} value={deviceName} onChange={(e) => setDeviceName(e.currentTarget.value)} />
        </div>
        <p className="ph-text-body ph-muted orvel-inline">
          <Building2 size={14} aria-hidden />
          {chosen ? orgLabel(chosen) : "Choose an organization to continue"}
        </p>
        <Button type="submit" size="sm" disabled={!chosen || deviceName.trim() === "" || busy !== null}>
          {busy === "connect" ? "Connecting…" : "Connect device"}
        </Button>
      </form>
    );
  } else {
    const active = status.deviceStatus === "active";
    const freshness = typeof status.policyFreshness === "string" && status.policyFreshness ? status.policyFreshness.replace("-", " ") : status.managementMode;
    body = (
      <div className="orvel-device">
        <span className="orvel-device-badge" data-tone={active ? "success" : "warning"} aria-hidden>
          {active ? <Check size={14} /> : <Clock size={14} />}
        </span>
        <div className="orvel-device-text">
          <p className="orvel-subhead">{status.deviceName || "This device"}</p>
          <p className="ph-text-caption ph-muted">
            {[capitalise(status.deviceStatus || "enrolled"), typeof status.policyRevision === "number" ? `Policy r${status.policyRevision}` : "Policy pending", freshness].join(" · ")}
          </p>
        </div>
        <Button variant="secondary" size="sm" leftIcon={<RefreshCw size={14} aria-hidden className={busy === "sync" ? "ph-spin" : undefined} />} disabled={busy !== null} onClick={() => void sync()}>
          Sync now
        </Button>
        <Button variant="ghost" size="sm" leftIcon={<Unlink size={14} aria-hidden />} disabled={busy !== null} onClick={() => setConfirming(true)}>
          Disconnect
        </Button>
        {confirming && (
          <div className="orvel-confirm" role="group" aria-label="Disconnect">
            <p className="ph-text-body">This removes local enrollment only. Organization administrators revoke devices in the account portal.</p>
            <Button variant="secondary" size="sm" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
            <Button variant="danger" size="sm" loading={busy === "disconnect"} onClick={() => void disconnect()}>
              Remove locally
            </Button>
          </div>
        )}
      </div>
    );
  }

  return (
    <section id="orvel-organization" className="orvel-section" aria-labelledby={`${ids}-h`}>
      <SectionHead
        id={`${ids}-h`}
        title="Organization"
        text="Receive signed, non-secret policy here. Provider keys, private inference targets, prompts, and clinical data never sync to your account."
        chip={
          <Button
            variant="secondary"
            size="sm"
            leftIcon={<ExternalLink size={14} aria-hidden />}
            onClick={() => void openExternalUrl(`${accountBaseUrl.replace(/\/$/, "")}/admin/orvel`)}
          >
            Organization settings
          </Button>
        }
      />
      {body}
      <p role="status" className="orvel-result ph-text-body">
        {message === null ? "" : bridgeErrorText(message, bridgeRunning)}
      </p>
    </section>
  );
}
