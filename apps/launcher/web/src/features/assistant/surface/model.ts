// Reading the effective settings, and the fixed tables of the assistant settings
// surface. Free of React, so the rules are testable on their own.
import type { EffectiveSettings, PolicyRecord, ProviderRecord, SettingEntry } from "../schemas";

export function findOrvelSetting(settings: EffectiveSettings | null | undefined, key: string): SettingEntry | undefined {
  return settings?.settings?.find((s) => s.key === key);
}

export function settingString(entry: SettingEntry | undefined): string | null {
  return typeof entry?.value === "string" ? entry.value : null;
}

export function settingNumber(entry: SettingEntry | undefined, fallback: number): number {
  return typeof entry?.value === "number" && Number.isFinite(entry.value) ? entry.value : fallback;
}

export function settingBoolean(entry: SettingEntry | undefined): boolean {
  return entry?.value === true;
}

export const isOrgScoped = (entry: SettingEntry | undefined) => entry?.effectiveScope === "organization";

export interface DeploymentLane {
  id: "on-device" | "network" | "cloud" | "api";
  label: string;
  note: string;
  providers: readonly string[];
  defaultProvider: string;
}

export const DEPLOYMENT_LANES: readonly DeploymentLane[] = Object.freeze([
  { id: "on-device", label: "On-device", note: "Private and available without network egress", providers: ["local"], defaultProvider: "local" },
  { id: "network", label: "Network", note: "Your infrastructure or in-network endpoint", providers: ["openai-compatible"], defaultProvider: "openai-compatible" },
  { id: "cloud", label: "Cloud", note: "Managed cloud deployment with an explicit boundary", providers: ["azure"], defaultProvider: "azure" },
  { id: "api", label: "API", note: "Bring a provider key for direct model access", providers: ["openai", "anthropic", "openrouter", "gemini"], defaultProvider: "openai" },
]);

export const PROVIDER_OPTIONS = Object.freeze([
  { id: "local", label: "On-device", note: "Private and available without network egress" },
  { id: "openai-compatible", label: "Your infrastructure", note: "GPU box or in-tenant compatible endpoint" },
  { id: "openai", label: "OpenAI", note: "Your key, sent directly to the provider" },
  { id: "anthropic", label: "Anthropic", note: "Your key, sent directly to the provider" },
  { id: "openrouter", label: "OpenRouter", note: "Your key with flexible model routing" },
  { id: "azure", label: "Azure OpenAI", note: "Your deployment with a declared network boundary" },
  { id: "gemini", label: "Gemini", note: "Your key, sent directly to Google AI" },
] as const);

export const AUTONOMY_LEVELS = Object.freeze([
  { id: "advisory", label: "Advisory", note: "Answers and proposes plans without using tools" },
  { id: "read-only", label: "Read-only tools", note: "May inspect and derive, never change local or external state" },
  { id: "approved-writes", label: "Approved changes", note: "Writes still require your approval of the exact plan" },
] as const);

/** The provider id the settings select: absent and "ollama" count as on-device. */
export function selectedProviderId(settings: EffectiveSettings | null | undefined): string {
  const value = settingString(findOrvelSetting(settings, "provider.active"));
  if (value === null || value === "ollama") return "local";
  return value;
}

export function allowedProviders(settings: EffectiveSettings | null | undefined): string[] {
  const allowed = findOrvelSetting(settings, "provider.active")?.authority?.allowedValues;
  if (Array.isArray(allowed)) return allowed.filter((v): v is string => typeof v === "string");
  return PROVIDER_OPTIONS.map((p) => p.id);
}

export function laneOf(provider: string): DeploymentLane {
  return DEPLOYMENT_LANES.find((l) => l.providers.includes(provider)) ?? DEPLOYMENT_LANES[0]!;
}

export function providerRecord(settings: EffectiveSettings | null | undefined, id: string): ProviderRecord | undefined {
  return settings?.providers?.find((p) => p.id === id);
}

export const hasEndpointField = (id: string) => id === "openai-compatible" || id === "azure";

export function credentialPresent(settings: EffectiveSettings | null | undefined, id: string): boolean {
  return settingString(findOrvelSetting(settings, `provider.${id}.credential`)) === "present";
}

export interface ProviderTexts {
  credential: string;
  model: string;
  endpoint: string;
  deployment: string;
}

export function providerWritable(settings: EffectiveSettings | null | undefined, id: string): boolean {
  if (id === "local") return findOrvelSetting(settings, "provider.active")?.authority?.writable === true;
  return ["model", "credential", "endpoint", "deployment"].every(
    (f) => findOrvelSetting(settings, `provider.${id}.${f}`)?.authority?.writable !== false,
  );
}

/** Whether "Save & use" (or its other labels) may be pressed. */
export function canSaveProvider(settings: EffectiveSettings | null | undefined, id: string, texts: ProviderTexts): boolean {
  if (!providerWritable(settings, id)) return false;
  const record = providerRecord(settings, id);
  const typed = (t: string) => t.trim() !== "";
  if (hasEndpointField(id) && !typed(texts.endpoint) && !record?.endpointSummary) return false;
  if (id === "openai-compatible" && !typed(texts.model) && !record?.model) return false;
  if (id === "azure" && !typed(texts.deployment) && !record?.deployment) return false;
  if (id !== "local" && id !== "openai-compatible" && !credentialPresent(settings, id) && !typed(texts.credential)) return false;
  return true;
}

export function saveLabel(settings: EffectiveSettings | null | undefined, id: string): string {
  if (id === "local") return "Use on-device";
  return providerRecord(settings, id)?.configured ? "Save & use" : "Configure & use";
}

/** The configure request for the current provider and the typed texts. */
export function configureInput(id: string, texts: ProviderTexts, locus: string): Record<string, string> & { provider: string } {
  const out: Record<string, string> & { provider: string } = { provider: id };
  const t = (s: string) => s.trim();
  if (id === "local") {
    if (t(texts.model)) out.model = t(texts.model);
    return out;
  }
  if (t(texts.credential)) out.apiKey = t(texts.credential);
  if (t(texts.model) && id !== "azure") out.model = t(texts.model);
  if (hasEndpointField(id)) {
    if (t(texts.endpoint)) out.endpoint = t(texts.endpoint);
    out.locus = locus;
  }
  if (id === "azure" && t(texts.deployment)) out.deployment = t(texts.deployment);
  return out;
}

// ---- operations ---------------------------------------------------------------

export interface OperationField {
  group: "Run boundaries" | "Conversation history";
  label: string;
  key: string;
  field: "maxSteps" | "maxWallClockSeconds" | "maxConcurrentBackground" | "retentionDays" | "maxThreads";
  choices: readonly number[];
  fallback: number;
  text(n: number): string;
}

export const OPERATION_FIELDS: readonly OperationField[] = Object.freeze([
  { group: "Run boundaries", label: "Maximum steps", key: "agent.run.maxSteps", field: "maxSteps", choices: [1, 3, 5, 10], fallback: 5, text: (n) => `${n} turns` },
  { group: "Run boundaries", label: "Wall-clock limit", key: "agent.run.maxWallClockSeconds", field: "maxWallClockSeconds", choices: [30, 120, 300, 600, 1800], fallback: 600, text: (n) => (n < 60 ? `${n} sec` : `${n / 60} min`) },
  { group: "Run boundaries", label: "Background concurrency", key: "agent.run.maxConcurrentBackground", field: "maxConcurrentBackground", choices: [0, 1, 2, 3, 4], fallback: 1, text: (n) => `${n} runs` },
  { group: "Conversation history", label: "Keep history", key: "history.retentionDays", field: "retentionDays", choices: [0, 7, 30, 90], fallback: 30, text: (n) => (n === 0 ? "This session only" : `${n} days`) },
  { group: "Conversation history", label: "Maximum conversations", key: "history.maxThreads", field: "maxThreads", choices: [0, 25, 50, 100, 200], fallback: 50, text: (n) => (n === 0 ? "No persistence" : `${n} conversations`) },
]);

/** The fixed choices plus the current value, filtered by the entry's allowed values and range, ascending. */
export function operationOptions(choices: readonly number[], current: number, entry: SettingEntry | undefined): number[] {
  const allowed = entry?.authority?.allowedValues;
  const range = entry?.authority?.allowedRange;
  const values = [...new Set([...choices, current])].filter((v) => {
    if (Array.isArray(allowed) && allowed.length > 0 && !allowed.includes(v)) return false;
    if (typeof range?.minimum === "number" && v < range.minimum) return false;
    if (typeof range?.maximum === "number" && v > range.maximum) return false;
    return true;
  });
  return values.sort((a, b) => a - b);
}

export function computeLine(settings: EffectiveSettings | null | undefined): string {
  const active = settings?.providers?.find((p) => p.active);
  if (!active) return "No inference provider is active.";
  if (active.id === "local") return "This device supplies inference compute.";
  if (active.locus === "in-network") return "Your in-network endpoint supplies inference compute.";
  return "Your provider account supplies inference compute and billing.";
}

export function managedInferenceLine(settings: EffectiveSettings | null | undefined): string {
  const reason = settings?.actions?.find((a) => a.id === "managed-inference")?.reason;
  return typeof reason === "string" && reason
    ? reason
    : "Corvane-managed inference is unavailable until hard quota and cost ceilings are enforced.";
}

// ---- governance ----------------------------------------------------------------

export interface GovernanceCell {
  label: string;
  value: string;
  detail: string;
}

export function isManaged(policy: PolicyRecord | undefined): boolean {
  return typeof policy?.managementMode === "string" && policy.managementMode !== "standalone";
}

export function governanceCells(settings: EffectiveSettings, accountHost: string): GovernanceCell[] {
  const policy = settings.policy ?? ({} as PolicyRecord);
  const managed = isManaged(policy);
  const orgControls = settings.settings.filter((s) => s.effectiveScope === "organization").length;
  const protectedInputs = settings.settings.filter((s) => s.provenance?.kind === "environment").length;
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  const revision = policy.revision !== undefined && policy.revision !== null && policy.revision !== "" ? String(policy.revision) : null;
  const freshness: Record<string, string> = { "offline-grace": "Offline grace", fresh: "Current", expired: "Expired" };
  return [
    {
      label: "Authority",
      value: policy.issuer === accountHost ? "Corvane account" : policy.issuer === "customer-control-plane" ? "Customer control plane" : "This device",
      detail: managed ? `${orgControls} organization controls` : "Standalone configuration",
    },
    {
      label: "Policy state",
      value: freshness[policy.freshness ?? ""] ?? "Local only",
      detail: revision ? `Signed revision ${revision}` : "No remote revision",
    },
    {
      label: "Device",
      value: text(policy.deviceStatus) ?? (managed ? "Not enrolled" : "Local"),
      detail: policy.signature === "verified" ? "Signature verified" : (text(policy.signature) ?? "Not applicable"),
    },
    {
      label: "Local custody",
      value: protectedInputs === 0 ? "No OS inputs" : `${protectedInputs} protected ${protectedInputs === 1 ? "input" : "inputs"}`,
      detail: "Secrets and private targets stay here",
    },
  ];
}
