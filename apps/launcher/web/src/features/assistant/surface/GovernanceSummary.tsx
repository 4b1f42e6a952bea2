import { useId } from "react";
import { CircleCheck } from "lucide-react";
import type { EffectiveSettings } from "../schemas";
import { governanceCells } from "./model";
import { SectionHead } from "./parts";

export function GovernanceSummary({ settings, accountHost }: { settings: EffectiveSettings; accountHost: string }) {
  const ids = useId();
  const cells = governanceCells(settings, accountHost);
  return (
    <section id="orvel-governance" className="orvel-section" aria-labelledby={`${ids}-h`}>
      <SectionHead
        id={`${ids}-h`}
        title="Governance & provenance"
        text="See what is effective here and where its authority comes from. Secret values and private topology are never returned."
      />
      <dl className="orvel-governance">
        {cells.map((c) => (
          <div key={c.label} className="orvel-governance-cell" data-testid="orvel-governance-cell">
            <dt className="ph-text-eyebrow">{c.label}</dt>
            <dd className="orvel-governance-value" title={c.value}>
              {c.value}
            </dd>
            <dd className="ph-text-caption ph-muted orvel-truncate" title={c.detail}>
              {c.detail}
            </dd>
          </div>
        ))}
      </dl>
      <p className="orvel-governance-footer ph-text-caption ph-muted">
        Effective state <code className="ph-mono">{settings.revision}</code>
        {settings.policy?.managedAiAvailable === true && <CircleCheck size={14} role="img" aria-label="Managed AI available" />}
      </p>
      {settings.policy?.invalid === true && (
        <p role="alert" className="orvel-alert ph-text-body">
          {`Organization policy is invalid and Orvel has failed closed. ${typeof settings.policy.error === "string" ? settings.policy.error : ""}`}
        </p>
      )}
    </section>
  );
}
