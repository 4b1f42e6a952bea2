import { useId, useState } from "react";
import { Loader2 } from "lucide-react";
import { ManagedByOrgChip, Toggle } from "@corvane/design-system";
import type { EffectiveSettings, MutationResult } from "../schemas";
import { AUTONOMY_LEVELS, findOrvelSetting, isOrgScoped, settingBoolean, settingString } from "./model";
import { ResultLine, SectionHead, type Handler } from "./parts";

export interface AutonomySectionProps {
  settings: EffectiveSettings;
  onSetAutonomy?: Handler<[string]>;
  onSetCapabilityOverride?: Handler<[boolean]>;
}

export function AutonomySettingsSection({ settings, onSetAutonomy, onSetCapabilityOverride }: AutonomySectionProps) {
  const ids = useId();
  const autonomy = findOrvelSetting(settings, "agent.maxAutonomy");
  const override = findOrvelSetting(settings, "agent.capabilityOverride");
  const current = settingString(autonomy) ?? "approved-writes";
  const allowed = Array.isArray(autonomy?.authority?.allowedValues) ? autonomy!.authority.allowedValues! : [];
  const [pending, setPending] = useState<string | null>(null);
  const [result, setResult] = useState<MutationResult | null>(null);
  const busy = pending !== null;

  const run = async (what: string, call: (() => Promise<MutationResult>) | undefined) => {
    if (!call) return;
    setResult(null);
    setPending(what);
    try {
      setResult(await call());
    } catch {
      setResult({ success: false, message: "Approval settings could not be updated." });
    } finally {
      setPending(null);
    }
  };

  return (
    <section id="orvel-autonomy" className="orvel-section" aria-labelledby={`${ids}-h`}>
      <SectionHead
        id={`${ids}-h`}
        title="Approval & autonomy"
        text="This is a ceiling. A task, product boundary, or live policy can always make Orvel stricter."
        chip={isOrgScoped(autonomy) ? <ManagedByOrgChip policySource={settings.policy?.sourcePath} /> : null}
      />
      <div role="radiogroup" aria-label="Maximum Orvel autonomy" className="orvel-levels">
        {AUTONOMY_LEVELS.map((level) => {
          const disabled = busy || autonomy?.authority?.writable !== true || !allowed.includes(level.id);
          const id = `${ids}-${level.id}`;
          return (
            <label key={level.id} htmlFor={id} className="orvel-level" data-checked={current === level.id ? "true" : undefined} data-disabled={disabled ? "true" : undefined}>
              <input
                id={id}
                type="radio"
                name={`${ids}-autonomy`}
                value={level.id}
                checked={current === level.id}
                disabled={disabled}
                onChange={() => void run(level.id, onSetAutonomy && (() => onSetAutonomy(level.id)))}
              />
              <span className="orvel-level-text">
                <span className="orvel-level-label">{level.label}</span>
                <span className="ph-text-caption ph-muted">{level.note}</span>
              </span>
              {pending === level.id && <Loader2 size={14} className="ph-spin" aria-label="Saving" role="img" />}
            </label>
          );
        })}
      </div>
      <div className="orvel-override">
        <div>
          <p className="orvel-subhead">Capability override</p>
          <p className="ph-text-body ph-muted">
            Allow agent tools on a model below the recommended capability. Orvel will show a degraded-state warning.
          </p>
          {override?.authority?.lockReason && <p className="orvel-warning ph-text-body">{override.authority.lockReason}</p>}
        </div>
        <Toggle
          id={`${ids}-override`}
          label="Allow override"
          checked={settingBoolean(override)}
          disabled={busy || override?.authority?.writable !== true}
          onCheckedChange={(on) => void run("override", onSetCapabilityOverride && (() => onSetCapabilityOverride(on)))}
        />
      </div>
      <ResultLine result={result} success="Approval settings updated." failure="Approval settings could not be updated." />
    </section>
  );
}
