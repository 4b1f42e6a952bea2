import { resolveSettingsTab, SettingsScreen, settingsTabHref } from "../features/settings";
import { navigate, useLocation } from "../router";

export function SettingsPage() {
  const { search } = useLocation();
  // A replace, so that going back leaves the page instead of stepping through tabs.
  return <SettingsScreen tab={resolveSettingsTab(search)} onTabChange={(id) => navigate(settingsTabHref(id), { replace: true })} />;
}
