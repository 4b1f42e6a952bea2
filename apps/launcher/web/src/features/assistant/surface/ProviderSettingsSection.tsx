import { useEffect, useId, useState, type ReactNode } from "react";
import { Check, Cloud, Cpu, Eye, FlaskConical, KeyRound, Network, Plug, Trash2 } from "lucide-react";
import { Button, Input, ManagedByOrgChip, Select, SelectItem } from "@corvane/design-system";
import type { EffectiveSettings, MutationResult } from "../schemas";
import {
  allowedProviders,
  canSaveProvider,
  configureInput,
  credentialPresent,
  DEPLOYMENT_LANES,
  findOrvelSetting,
  hasEndpointField,
  isOrgScoped,
  laneOf,
  PROVIDER_OPTIONS,
  providerRecord,
  providerWritable,
  saveLabel,
  selectedProviderId,
  settingString,
} from "./model";
import { ResultLine, SectionHead, type Handler } from "./parts";

const LANE_ICONS = { "on-device": Cpu, network: Network, cloud: Cloud, api: Plug } as const;

export interface ProviderSectionProps {
  settings: EffectiveSettings;
  onConfigureProvider?: Handler<[Record<string, string> & { provider: string }]>;
  onRemoveCredential?: Handler<[string]>;
  onTestConnection?: Handler<[string]>;
  onTestCapability?: Handler<[string]>;
  onRevealTarget?: Handler<[string]>;
}

type Busy = null | "save" | "test" | "capability" | "reveal" | "remove";

export function ProviderSettingsSection(props: ProviderSectionProps) {
  const { settings } = props;
  const activeValue = selectedProviderId(settings);
  const [provider, setProvider] = useState(activeValue);
  const [credential, setCredential] = useState("");
  const [model, setModel] = useState("");
  const [endpoint, setEndpoint] = useState("");
  const [deployment, setDeployment] = useState("");
  const [result, setResult] = useState<MutationResult | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const record = providerRecord(settings, provider);
  const [locus, setLocus] = useState(record?.locus === "cloud" ? "cloud" : "in-network");
  const ids = useId();

  // Follow the stored selection when it changes.
  useEffect(() => setProvider(activeValue), [activeValue]);
  // A new revision clears what could be a typed secret or a revealed private target.
  useEffect(() => {
    setCredential("");
    setEndpoint("");
  }, [settings.revision]);
  useEffect(() => setLocus(record?.locus === "cloud" ? "cloud" : "in-network"), [provider, record?.locus, settings.revision]);

  const allowed = allowedProviders(settings);
  const lane = laneOf(provider);
  const option = PROVIDER_OPTIONS.find((p) => p.id === provider);
  const writable = providerWritable(settings, provider);
  const entry = (f: string) => findOrvelSetting(settings, `provider.${provider}.${f}`);
  const fieldWritable = (f: string) => entry(f)?.authority?.writable === true;
  const present = credentialPresent(settings, provider);
  const lockReason = !writable
    ? (entry("credential")?.authority?.lockReason ?? entry("model")?.authority?.lockReason)
    : undefined;
  const texts = { credential, model, endpoint, deployment };

  const choose = (id: string) => {
    if (id === provider) return;
    setProvider(id);
    setResult(null);
    setCredential("");
    setModel("");
    setEndpoint("");
    setDeployment("");
    setConfirmRemove(false);
  };

  const act = async (kind: Exclude<Busy, null>, run: () => Promise<MutationResult> | undefined): Promise<MutationResult | undefined> => {
    setResult(null);
    setBusy(kind);
    try {
      const r = await run();
      if (r) setResult(r);
      return r;
    } catch {
      const r: MutationResult = { success: false, message: "Provider could not be updated." };
      setResult(r);
      return r;
    } finally {
      setBusy(null);
    }
  };

  const save = async () => {
    const r = await act("save", () => props.onConfigureProvider?.(configureInput(provider, texts, locus)));
    if (r?.success) {
      setCredential("");
      setEndpoint("");
    }
  };

  const reveal = async () => {
    const r = await act("reveal", () => props.onRevealTarget?.(provider));
    if (r?.success && typeof r.value === "string") setEndpoint(r.value);
  };

  const remove = async () => {
    await act("remove", () => props.onRemoveCredential?.(provider));
    setConfirmRemove(false);
  };

  const endpointEntry = entry("endpoint");
  const canReveal = hasEndpointField(provider) && !!record?.endpointSummary && endpointEntry?.redaction?.revealAllowed === true;
  const endpointPlaceholder =
    settingString(endpointEntry) ??
    (provider === "azure" ? "https://your-resource.openai.azure.com" : "https://inference.internal.example:8443/v1");
  const status = [
    record?.active ? "Active now" : "Configure selection",
    record?.model ? `· ${record.model}` : "",
    record?.endpointSummary ? `· ${record.endpointSummary}` : "",
    record?.locus ? `· ${record.locus}` : "",
  ]
    .filter(Boolean)
    .join(" ");

  return (
    <section id="orvel-provider" className="orvel-section" aria-labelledby={`${ids}-h`}>
      <SectionHead
        id={`${ids}-h`}
        icon={<KeyRound size={16} aria-hidden />}
        title="AI deployment"
        text="Start with where inference runs; provider-specific configuration appears only after that choice."
        chip={isOrgScoped(findOrvelSetting(settings, "provider.active")) ? <ManagedByOrgChip policySource={settings.policy?.sourcePath} /> : null}
      />
      <p className="ph-text-body ph-muted" id={`${ids}-lanes`}>
        Choose where inference runs first. Then choose the provider or deployment inside that custody lane.
      </p>
      <ul className="orvel-lanes" aria-label="AI custody lanes" aria-describedby={`${ids}-lanes`}>
        {DEPLOYMENT_LANES.map((l) => {
          const Icon = LANE_ICONS[l.id];
          const selected = l.id === lane.id;
          const enabled = l.providers.some((p) => allowed.includes(p));
          return (
            <li key={l.id}>
              <button
                type="button"
                className="orvel-lane"
                data-selected={selected ? "true" : undefined}
                aria-pressed={selected}
                disabled={!enabled}
                onClick={() => (selected ? undefined : choose(l.defaultProvider))}
              >
                <Icon size={18} aria-hidden />
                <span className="orvel-lane-text">
                  <span className="orvel-lane-label">{l.label}</span>
                  <span className="ph-text-caption ph-muted">{l.note}</span>
                </span>
                {selected && <Check size={16} aria-hidden className="orvel-lane-check" />}
              </button>
            </li>
          );
        })}
      </ul>

      {lane.providers.length > 1 && (
        <div className="orvel-chips" role="group" aria-label="Provider">
          <span className="ph-text-caption ph-muted" aria-hidden>
            Provider
          </span>
          {lane.providers.map((id) => (
            <button
              key={id}
              type="button"
              className="ph-chip orvel-chip"
              aria-pressed={id === provider}
              disabled={!allowed.includes(id)}
              onClick={() => choose(id)}
            >
              {PROVIDER_OPTIONS.find((p) => p.id === id)?.label ?? id}
            </button>
          ))}
        </div>
      )}

      <p className="ph-text-body" data-testid="orvel-provider-status">
        <strong>{option?.label ?? provider}</strong> <span className="ph-muted">{status}</span>
      </p>

      <div className="orvel-fields">
        {provider === "local" ? (
          <>
            <Field label="On-device model" id={`${ids}-model`}>
              <Input
                id={`${ids}-model`}
                value={model}
                placeholder={record?.model ?? "Bundled model"}
                disabled={!fieldWritable("model")}
                onChange={(e) => setModel(e.currentTarget.value)}
              />
            </Field>
            <p className="ph-text-body ph-muted">Content stays on this device and never crosses a network interface.</p>
          </>
        ) : (
          <>
            {hasEndpointField(provider) && (
              <Field
                label="Endpoint"
                id={`${ids}-endpoint`}
                action={
                  canReveal ? (
                    <button
                      type="button"
                      className="orvel-text-button"
                      title="Reveal private target for editing"
                      disabled={busy !== null}
                      onClick={() => void reveal()}
                    >
                      <Eye size={14} aria-hidden />
                      {busy === "reveal" ? "Revealing…" : "Reveal for editing"}
                    </button>
                  ) : null
                }
              >
                <Input
                  id={`${ids}-endpoint`}
                  value={endpoint}
                  placeholder={endpointPlaceholder}
                  disabled={!fieldWritable("endpoint")}
                  autoComplete="off"
                  onChange={(e) => setEndpoint(e.currentTarget.value)}
                />
              </Field>
            )}
            {provider === "azure" ? (
              <Field label="Deployment" id={`${ids}-deployment`}>
                <Input
                  id={`${ids}-deployment`}
                  value={deployment}
                  placeholder={record?.deployment ?? "Azure deployment name"}
                  disabled={!fieldWritable("deployment")}
                  onChange={(e) => setDeployment(e.currentTarget.value)}
                />
              </Field>
            ) : (
              <Field label="Model" id={`${ids}-model`}>
                <Input
                  id={`${ids}-model`}
                  value={model}
                  placeholder={record?.model ?? "Provider default"}
                  disabled={!fieldWritable("model")}
                  onChange={(e) => setModel(e.currentTarget.value)}
                />
              </Field>
            )}
            <Field label={present ? "Replace credential" : "Credential"} id={`${ids}-credential`}>
              <Input
                id={`${ids}-credential`}
                type="password"
                autoComplete="new-password"
                spellCheck={false}
                value={credential}
                placeholder={present ? "Stored securely · enter only to replace" : "Paste key or bearer token"}
                disabled={!fieldWritable("credential")}
                onChange={(e) => setCredential(e.currentTarget.value)}
              />
            </Field>
            {hasEndpointField(provider) && (
              <Field label="Declared location" id={`${ids}-locus`}>
                <Select id={`${ids}-locus`} value={locus} onValueChange={setLocus}>
                  <SelectItem value="in-network">Inside your network</SelectItem>
                  <SelectItem value="cloud">Cloud-hosted</SelectItem>
                </Select>
              </Field>
            )}
          </>
        )}
      </div>

      {lockReason && <p className="orvel-warning ph-text-body">{lockReason}</p>}

      <div className="orvel-actions">
        <Button
          variant="primary"
          size="sm"
          loading={busy === "save"}
          disabled={busy !== null || !canSaveProvider(settings, provider, texts)}
          onClick={() => void save()}
        >
          {saveLabel(settings, provider)}
        </Button>
        <Button
          variant="secondary"
          size="sm"
          leftIcon={<FlaskConical size={14} aria-hidden />}
          loading={busy === "test"}
          disabled={busy !== null || !(record?.configured || provider === "local")}
          onClick={() => void act("test", () => props.onTestConnection?.(provider))}
        >
          Test connection
        </Button>
        {(provider === "openai-compatible" || provider === "openrouter") && (
          <Button
            variant="secondary"
            size="sm"
            loading={busy === "capability"}
            disabled={busy !== null || !record?.configured}
            onClick={() => void act("capability", () => props.onTestCapability?.(provider))}
          >
            Test capability
          </Button>
        )}
        {present && fieldWritable("credential") && (
          <Button variant="ghost" size="sm" leftIcon={<Trash2 size={14} aria-hidden />} disabled={busy !== null} onClick={() => setConfirmRemove(true)}>
            Remove credential
          </Button>
        )}
        <span className="ph-text-caption ph-muted">Saving never runs a model test or spends a token.</span>
      </div>

      {confirmRemove && (
        <div className="orvel-confirm" role="group" aria-label="Remove credential">
          <p className="ph-text-body">
            Remove the key from this device? The provider, model, endpoint, and declared location stay configured.
          </p>
          <Button variant="secondary" size="sm" onClick={() => setConfirmRemove(false)}>
            Cancel
          </Button>
          <Button variant="danger" size="sm" loading={busy === "remove"} onClick={() => void remove()}>
            Remove key
          </Button>
        </div>
      )}

      <p className="ph-text-caption ph-muted">
        Connection tests are explicit synthetic requests. Your provider may meter or bill them; no message or patient content is sent.
      </p>
      <ResultLine result={result} success="Provider updated." failure="Provider could not be updated." />
    </section>
  );
}

function Field({ label, id, action, children }: { label: string; id: string; action?: ReactNode; children: ReactNode }) {
  return (
    <div className="orvel-field">
      <div className="orvel-field-head">
        <label htmlFor={id} className="orvel-field-label">
          {label}
        </label>
        {action}
      </div>
      {children}
    </div>
  );
}
