// Payload shapes of the Bridge's assistant settings replies. Records accept keys
// beyond those listed unless the shape is closed; the checked data is always
// returned as received, so these only decide whether a reply is well-formed.
import { z } from "zod";

const text = z.string();
const nonEmpty = z.string().min(1);
const slug = z.string().regex(/^[a-z][a-z0-9-]{0,63}$/);
const timestamp = z.iso.datetime({ offset: true, local: true });
const optionalText = nonEmpty.nullable().optional();
const wholeAtLeast = (n: number) => z.number().int().min(n);
const topology = z.enum(["C0", "C1", "C2", "C3", "C4", "C5"]);
const dataClass = z.enum(["D0", "D1", "D2", "D3"]);

export const effectiveSettingsSchema = z.looseObject({
  contractVersion: z.number(),
  revision: text,
  resolvedAt: text,
  settings: z.array(
    z.looseObject({
      key: text,
      valueType: text,
      effectiveScope: text,
      provenance: z.looseObject({ kind: text, sourceReference: text }),
      authority: z.looseObject({ writable: z.boolean(), writer: text, persistence: text }),
      redaction: z.looseObject({ class: text, masked: z.boolean(), revealAllowed: z.boolean() }),
      enforcement: z.looseObject({ state: text, owner: text }),
    }),
  ),
  providers: z.array(z.looseObject({ id: text, active: z.boolean() })),
  actions: z.array(z.looseObject({ id: text, label: text, available: z.boolean() })),
  policy: z.looseObject({ present: z.boolean(), invalid: z.boolean() }),
});

export const capabilityCatalogSchema = z.looseObject({
  schemaVersion: nonEmpty,
  capabilities: z.array(
    z.looseObject({
      id: nonEmpty,
      operationRef: nonEmpty,
      product: z.enum(["shared", "brisel", "drume", "sorrin", "kessary"]),
      taskFamilies: z.array(nonEmpty),
      inputArtifacts: z.array(nonEmpty),
      outputArtifacts: z.array(nonEmpty),
      effect: z.enum(["observe", "derive", "local-write", "external-write"]),
      dataClasses: z.array(dataClass),
      allowedLoci: z.array(topology),
      requiredCapabilities: z.looseObject({
        chat: z.boolean(),
        structuredOutput: z.boolean(),
        toolCalling: z.boolean(),
        multiStep: z.boolean(),
        minimumContextTokens: wholeAtLeast(0),
      }),
      costClass: z.enum(["trivial", "small", "medium", "large"]),
      supportsDryRun: z.boolean(),
      requiresApproval: z.boolean(),
      requiresVerification: z.boolean(),
      retryContract: z.enum(["none", "idempotent", "checkpointed"]),
      availability: z.enum(["available", "unavailable"]),
      unavailableReason: text.nullable().optional(),
      projections: z
        .array(
          z.looseObject({
            surface: z.enum(["app", "bridge", "cli", "mcp"]),
            state: z.enum(["exposed", "excluded"]),
            name: text,
            reason: text.nullable().optional(),
          }),
        )
        .length(4),
    }),
  ),
});

const pressure = z.enum(["unknown", "nominal", "elevated", "critical"]);

export const topologyVerdictSchema = z.strictObject({
  schemaVersion: z.literal("1.0"),
  capabilityId: nonEmpty,
  admitted: z.boolean(),
  band: z.enum(["engine-only", "explain-only", "guided", "agent-background", "agent-interactive"]),
  topology,
  reasons: z.array(
    z.strictObject({
      code: slug,
      message: nonEmpty,
      remedy: z.strictObject({ code: slug, label: nonEmpty, target: nonEmpty }).nullable().optional(),
    }),
  ),
  evidence: z.strictObject({
    configuredTopology: topology,
    effectiveTopology: topology,
    aiEnabled: z.boolean(),
    provider: z.strictObject({
      providerId: nonEmpty,
      model: optionalText,
      source: z.enum(["none", "provider-contract", "catalog", "probe"]),
      completionHealthy: z.boolean(),
      chatCompletion: z.boolean(),
      structuredOutput: z.boolean(),
      nativeToolCalling: z.boolean(),
      multiStep: z.boolean(),
      isStale: z.boolean(),
      multiStepCanaryPasses: wholeAtLeast(0).nullable().optional(),
      multiStepCanaryRequired: wholeAtLeast(1),
      servedContextTokens: wholeAtLeast(1).nullable().optional(),
      timeToFirstTokenMilliseconds: z.number().min(0).nullable().optional(),
      sustainedTokensPerSecond: z.number().min(0).nullable().optional(),
      observedAt: timestamp.nullable().optional(),
      staleAfter: timestamp.nullable().optional(),
      detail: optionalText,
    }),
    resources: z.strictObject({
      memoryPressure: pressure,
      thermalPressure: pressure,
      totalMemoryBytes: wholeAtLeast(0).nullable().optional(),
      availableMemoryBytes: wholeAtLeast(0).nullable().optional(),
      batteryPolicy: z.enum(["unknown", "ac-power", "battery", "battery-saver"]),
      hardwareAcceleration: z.enum(["unknown", "unavailable", "available"]),
      observedAt: timestamp,
      evidenceSource: nonEmpty,
    }),
    capturedAt: timestamp,
  }),
});

const maybeText = text.nullable().optional();

export const adminStatusSchema = z.looseObject({
  featureEnabled: z.boolean(),
  managementMode: text,
  enrolled: z.boolean(),
  tenantId: maybeText,
  deviceId: maybeText,
  deviceName: maybeText,
  deviceStatus: maybeText,
  keyProtection: maybeText,
  policyFreshness: maybeText,
  refreshAfter: maybeText,
  offlineGraceUntil: maybeText,
  lastSyncedAt: maybeText,
  reasonCode: maybeText,
  message: maybeText,
  policyRevision: z.number().nullable().optional(),
});

export const organizationListSchema = z.array(z.looseObject({ id: text, name: text, slug: text, role: text }));

// ---- the types the pages read ------------------------------------------------

export type SettingValue = string | number | boolean | null | undefined;

export interface SettingEntry {
  key: string;
  valueType: string;
  effectiveScope: string;
  value?: SettingValue;
  provenance: { kind: string; sourceReference: string };
  authority: {
    writable: boolean;
    writer: string;
    persistence: string;
    allowedValues?: unknown[];
    allowedRange?: { minimum?: number; maximum?: number };
    lockReason?: string;
  };
  redaction: { class: string; masked: boolean; revealAllowed: boolean };
  enforcement: { state: string; owner: string };
  [field: string]: unknown;
}

export interface ProviderRecord {
  id: string;
  active: boolean;
  configured?: boolean;
  model?: string;
  endpointSummary?: string;
  locus?: string;
  deployment?: string;
  isLocal?: boolean;
  [field: string]: unknown;
}

export interface ActionRecord {
  id: string;
  label: string;
  available: boolean;
  reason?: string;
  [field: string]: unknown;
}

export interface PolicyRecord {
  present: boolean;
  invalid: boolean;
  sourcePath?: string;
  managementMode?: string;
  freshness?: string;
  issuer?: string;
  revision?: string | number;
  deviceStatus?: string;
  signature?: string;
  managedAiAvailable?: boolean;
  error?: string;
  [field: string]: unknown;
}

export interface EffectiveSettings {
  contractVersion: number;
  revision: string;
  resolvedAt: string;
  settings: SettingEntry[];
  providers: ProviderRecord[];
  actions: ActionRecord[];
  policy: PolicyRecord;
  [field: string]: unknown;
}

export interface AdminStatus {
  featureEnabled: boolean;
  managementMode: string;
  enrolled: boolean;
  tenantId?: string | null;
  deviceId?: string | null;
  deviceName?: string | null;
  deviceStatus?: string | null;
  keyProtection?: string | null;
  policyFreshness?: string | null;
  refreshAfter?: string | null;
  offlineGraceUntil?: string | null;
  lastSyncedAt?: string | null;
  reasonCode?: string | null;
  message?: string | null;
  policyRevision?: number | null;
  [field: string]: unknown;
}

export interface Organization {
  id: string;
  name: string;
  slug: string;
  role: string;
  [field: string]: unknown;
}

export interface MutationResult {
  success: boolean;
  message: string;
  value?: string;
}
