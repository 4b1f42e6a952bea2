import type { EffectiveSettings, SettingEntry } from "../schemas";

export function entry(key: string, value: unknown, authority: Partial<SettingEntry["authority"]> = {}, extra: Partial<SettingEntry> = {}): SettingEntry {
  return {
    key,
    valueType: typeof value,
    effectiveScope: "device",
    value: value as SettingEntry["value"],
    provenance: { kind: "default", sourceReference: "defaults" },
    authority: { writable: true, writer: "device-user", persistence: "memory", ...authority },
    redaction: { class: "none", masked: false, revealAllowed: false },
    enforcement: { state: "none", owner: "device" },
    ...extra,
  };
}

export function settingsWith(entries: SettingEntry[], rest: Partial<EffectiveSettings> = {}): EffectiveSettings {
  return {
    contractVersion: 1,
    revision: "rev-1",
    resolvedAt: "2026-01-01T00:00:00Z",
    settings: entries,
    providers: [{ id: "local", active: true, configured: true, isLocal: true }],
    actions: [],
    policy: { present: false, invalid: false, managementMode: "standalone" },
    ...rest,
  };
}
