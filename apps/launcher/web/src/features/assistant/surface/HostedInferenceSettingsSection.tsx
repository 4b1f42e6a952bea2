import { useEffect, useId, useState, type FormEvent } from "react";
import { Check, Cloud, Shield } from "lucide-react";
import { Button, Checkbox, Input } from "@corvane/design-system";
import type { EffectiveSettings, MutationResult } from "../schemas";
import { findOrvelSetting, settingBoolean, settingString } from "./model";
import { ResultLine, SectionHead, type Handler } from "./parts";

const MODEL_KEY = /^[a-z0-9][a-z0-9._:-]{0,127}$/;
const WORKSPACE = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/;

export interface HostedSectionProps {
  settings: EffectiveSettings;
  onConfigureHostedInference?: Handler<[Record<string, unknown>]>;
}

export function HostedInferenceSettingsSection({ settings, onConfigureHostedInference }: HostedSectionProps) {
  const ids = useId();
  const get = (k: string) => findOrvelSetting(settings, `hostedInference.${k}`);
  const environment = settingString(get("environment")) ?? "Unknown";
  const activation = settingString(get("activationState")) ?? "disabled";
  const reason = settingString(get("reason")) ?? "Hosted inference is unavailable in this environment.";
  const enabled = settingBoolean(get("enabled"));
  const callReady = settingBoolean(get("callReady"));
  const storedModel = settingString(get("model")) ?? "automatic";
  const storedWorkspace = settingString(get("workspaceId")) ?? "";
  const storedAuthorized = settingBoolean(get("workspaceAdminAuthorized"));
  const [model, setModel] = useState(storedModel);
  const [workspace, setWorkspace] = useState(storedWorkspace);
  const [authorized, setAuthorized] = useState(storedAuthorized);
  const [saving, setSaving] = useState(false);
  const [result, setResult] = useState<MutationResult | null>(null);
  useEffect(() => {
    setModel(storedModel);
    setWorkspace(storedWorkspace);
    setAuthorized(storedAuthorized);
  }, [settings.revision, storedModel, storedWorkspace, storedAuthorized]);

  const hasForm = ["provider", "model", "workspaceId", "workspaceAdminAuthorized"].every((k) => get(k) !== undefined);
  const editable =
    enabled &&
    !!onConfigureHostedInference &&
    ["model", "workspaceId", "workspaceAdminAuthorized"].every((k) => get(k)?.authority?.writable === true);
  const valid = MODEL_KEY.test(model) && WORKSPACE.test(workspace);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!editable || !valid || !onConfigureHostedInference) return;
    setSaving(true);
    setResult(null);
    try {
      setResult(await onConfigureHostedInference({ model, workspaceId: workspace, workspaceAdminAuthorized: authorized }));
    } catch {
      setResult({ success: false, message: "The Bridge refused this settings change." });
    } finally {
      setSaving(false);
    }
  };

  return (
    <section id="orvel-hosted-inference" className="orvel-section" aria-labelledby={`${ids}-h`}>
      <SectionHead
        id={`${ids}-h`}
        icon={<Cloud size={16} aria-hidden />}
        title="Corvane-hosted inference"
        text="A managed route for Corvane-verified projections. Raw D3 content remains blocked even when this lane is enabled."
        chip={
          <span className="orvel-chip-row">
            <span className="ph-chip">{environment}</span>
            <span className="ph-chip" data-tone={enabled ? "success" : undefined}>
              {activation.replace(/-/g, " ")}
            </span>
          </span>
        }
      />
      <div role="status" className="orvel-status-box" data-tone={callReady ? "success" : "muted"}>
        {callReady ? <Check size={14} aria-hidden /> : <Shield size={14} aria-hidden />}
        <span>{reason}</span>
      </div>
      {hasForm && (
        <form className="orvel-fields" onSubmit={(e) => void submit(e)}>
          <div className="orvel-field">
            <span className="orvel-field-label">Managed provider</span>
            <span className="ph-mono ph-text-body">{settingString(get("provider")) ?? "corvane-hosted"}</span>
          </div>
          <div className="orvel-field">
            <label htmlFor={`${ids}-model`} className="orvel-field-label">Hosted model key</label>
            <Input id={`${ids}-model`} required value={model} disabled={!editable} onChange={(e) => setModel(e.currentTarget.value)} />
          </div>
          <div className="orvel-field">
            <label htmlFor={`${ids}-ws`} className="orvel-field-label">Opaque workspace scope</label>
            <Input id={`${ids}-ws`} required value={workspace} placeholder="workspace:qualification-01" disabled={!editable} onChange={(e) => setWorkspace(e.currentTarget.value)} />
          </div>
          <Checkbox
            id={`${ids}-auth`}
            checked={authorized}
            disabled={!editable}
            onCheckedChange={setAuthorized}
            label="I am a workspace administrator and authorize off-device use of Corvane-verified D1/D2 projections. This does not authorize raw D3 content."
          />
          {!editable && <p className="ph-text-caption ph-muted">Read-only in this environment.</p>}
          <Button type="submit" size="sm" disabled={!editable || !valid || saving}>
            {saving ? "Saving…" : "Save hosted settings"}
          </Button>
          <ResultLine result={result} success="Hosted inference settings updated." failure="The Bridge refused this settings change." />
        </form>
      )}
    </section>
  );
}
