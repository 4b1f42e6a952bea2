// The settings page's tabs. The list is the only source of valid `tab` values.
export const SETTINGS_TAB_IDS = ["account", "general", "ai", "bridges", "enterprise"] as const;

export type SettingsTabId = (typeof SETTINGS_TAB_IDS)[number];

/** The tab that an address query selects; anything but an exact id selects Account. */
export function resolveSettingsTab(search: string): SettingsTabId {
  const value = new URLSearchParams(search).get("tab");
  return (SETTINGS_TAB_IDS as readonly string[]).includes(value ?? "") ? (value as SettingsTabId) : "account";
}

export function settingsTabHref(id: SettingsTabId): string {
  return `/settings?tab=${id}`;
}
