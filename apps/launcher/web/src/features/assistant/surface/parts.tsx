import type { ReactNode } from "react";
import type { MutationResult } from "../schemas";

export type Handler<A extends unknown[]> = (...args: A) => Promise<MutationResult>;

export function SectionHead({ id, icon, title, text, chip }: { id: string; icon?: ReactNode; title: string; text: string; chip?: ReactNode }) {
  return (
    <div className="orvel-section-head">
      <h2 id={id} className="orvel-section-title">
        {icon}
        {title}
      </h2>
      {chip}
      <p className="ph-text-body ph-muted orvel-section-text">{text}</p>
    </div>
  );
}

/** The last result of a section, or nothing before the first. */
export function ResultLine({ result, success, failure }: { result: MutationResult | null; success: string; failure: string }) {
  return (
    <p role="status" className="orvel-result ph-text-body" data-status={result ? (result.success ? "success" : "error") : undefined}>
      {result ? result.message || (result.success ? success : failure) : ""}
    </p>
  );
}
