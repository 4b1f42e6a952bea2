import { useEffect, useId, useState } from "react";
import { Download, OctagonX, Shield } from "lucide-react";
import { Button, ManagedByOrgChip, Select, SelectItem } from "@corvane/design-system";
import type { EffectiveSettings, MutationResult } from "../schemas";
import {
  computeLine,
  findOrvelSetting,
  isOrgScoped,
  managedInferenceLine,
  OPERATION_FIELDS,
  operationOptions,
  settingNumber,
  type OperationField,
} from "./model";
import { ResultLine, SectionHead, type Handler } from "./parts";

export interface OperationsSectionProps {
  settings: EffectiveSettings;
  onSetOperations?: Handler<[Record<string, number>]>;
  onStopAllRuns?: () => Promise<MutationResult>;
  onExportSupportBundle?: () => Promise<MutationResult>;
}

type Values = Record<OperationField["field"], number>;

function valuesOf(settings: EffectiveSettings): Values {
  const out = {} as Values;
  for (const f of OPERATION_FIELDS) out[f.field] = settingNumber(findOrvelSetting(settings, f.key), f.fallback);
  return out;
}

export function OperationsSettingsSection({ settings, onSetOperations, onStopAllRuns, onExportSupportBundle }: OperationsSectionProps) {
  const ids = useId();
  const [values, setValues] = useState<Values>(() => valuesOf(settings));
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<MutationResult | null>(null);
  useEffect(() => setValues(valuesOf(settings)), [settings]);

  const run = async (call: (() => Promise<MutationResult>) | undefined) => {
    if (!call) return;
    setBusy(true);
    setResult(null);
    try {
      setResult(await call());
    } catch {
      setResult({ success: false, message: "The operation could not be completed. Try again." });
    } finally {
      setBusy(false);
    }
  };

  const orgScoped = OPERATION_FIELDS.some((f) => isOrgScoped(findOrvelSetting(settings, f.key)));
  const group = (name: OperationField["group"]) =>
    OPERATION_FIELDS.filter((f) => f.group === name).map((f) => {
      const entry = findOrvelSetting(settings, f.key);
      const id = `${ids}-${f.field}`;
      return (
        <div key={f.key} className="orvel-select-row">
          <label htmlFor={id} className="orvel-field-label">
            {f.label}
          </label>
          <Select
            id={id}
            value={String(values[f.field])}
            disabled={busy || entry?.authority?.writable !== true}
            onValueChange={(v) => setValues((prev) => ({ ...prev, [f.field]: Number(v) }))}
          >
            {operationOptions(f.choices, values[f.field], entry).map((n) => (
              <SelectItem key={n} value={String(n)}>
                {f.text(n)}
              </SelectItem>
            ))}
          </Select>
        </div>
      );
    });

  return (
    <section id="orvel-operations" className="orvel-section" aria-labelledby={`${ids}-h`}>
      <SectionHead
        id={`${ids}-h`}
        title="Operations & local history"
        text="Bound long-running work and decide how much product-scoped conversation history this device keeps."
        chip={orgScoped ? <ManagedByOrgChip policySource={settings.policy?.sourcePath} /> : null}
      />
      <div className="orvel-groups">
        <fieldset className="orvel-group">
          <legend className="orvel-subhead">Run boundaries</legend>
          {group("Run boundaries")}
        </fieldset>
        <fieldset className="orvel-group">
          <legend className="orvel-subhead">Conversation history</legend>
          {group("Conversation history")}
          <p className="ph-text-caption ph-muted">
            History is local to each product on this device. Clearing it does not stop active work or erase deterministic engine evidence.
          </p>
          <p className="ph-text-caption ph-muted">
            This host has no product conversation store. Open a product’s settings to clear or export its history.
          </p>
        </fieldset>
      </div>
      <div className="orvel-actions">
        <Button variant="primary" size="sm" disabled={busy} onClick={() => void run(onSetOperations && (() => onSetOperations({ ...values })))}>
          Save operations
        </Button>
        <Button variant="secondary" size="sm" leftIcon={<OctagonX size={14} aria-hidden />} disabled={busy} onClick={() => void run(onStopAllRuns)}>
          Stop all runs
        </Button>
      </div>
      <div className="orvel-compute">
        <p className="orvel-subhead">
          <Shield size={14} aria-hidden /> Compute & diagnostics
        </p>
        <p className="ph-text-body">{computeLine(settings)}</p>
        <p className="ph-text-body ph-muted">{managedInferenceLine(settings)}</p>
        <Button variant="secondary" size="sm" leftIcon={<Download size={14} aria-hidden />} disabled={busy} onClick={() => void run(onExportSupportBundle)}>
          Export redacted support bundle
        </Button>
      </div>
      <ResultLine result={result} success="Operations policy updated." failure="The operation could not be completed. Try again." />
    </section>
  );
}
