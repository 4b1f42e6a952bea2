import { Building2 } from "lucide-react";
import { SUPPORT_EMAIL } from "@corvane/app-runtime";
import type { AnchorHTMLAttributes } from "react";
import { Tooltip } from "./Tooltip";

export function ManagedByOrgChip({ policySource }: { policySource?: string }) {
  const chip = (
    <span className="ph-chip ph-managed-chip" tabIndex={policySource ? 0 : undefined}>
      <Building2 size={12} aria-hidden />
      Managed by your organization
    </span>
  );
  return policySource ? <Tooltip content={policySource}>{chip}</Tooltip> : chip;
}

export function supportMailto(subject?: string): string {
  return subject ? `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(subject)}` : `mailto:${SUPPORT_EMAIL}`;
}

export interface SupportLinkProps extends Omit<AnchorHTMLAttributes<HTMLAnchorElement>, "href"> {
  subject?: string;
}

export function SupportLink({ subject, className, ...rest }: SupportLinkProps) {
  return (
    <a href={supportMailto(subject)} className={className ?? "ph-link"} {...rest}>
      Report a problem
    </a>
  );
}
