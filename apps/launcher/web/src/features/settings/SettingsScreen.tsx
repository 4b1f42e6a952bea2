import { useMemo, type ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { Network, Server, SlidersHorizontal, Sparkles, UserCircle } from "lucide-react";
import { Icon, SettingsShell, ToolHeader, ToolScreen } from "@corvane/design-system";
import { AccountTab } from "./account/AccountTab";
import { BridgesTab } from "./bridges/BridgesTab";
import { EnterpriseTab } from "./enterprise/EnterpriseTab";
import { AiTab } from "./external";
import { GeneralTab } from "./general/GeneralTab";
import { SETTINGS_TAB_IDS, type SettingsTabId } from "./tabs";
import "./settings.css";

export interface SettingsTabEntry {
  id: SettingsTabId;
  label: string;
  icon: LucideIcon;
  render: () => ReactNode;
}

export const SETTINGS_TABS: readonly SettingsTabEntry[] = [
  { id: "account", label: "Account", icon: UserCircle, render: () => <AccountTab /> },
  { id: "general", label: "General", icon: SlidersHorizontal, render: () => <GeneralTab /> },
  { id: "ai", label: "AI", icon: Sparkles, render: () => <AiTab /> },
  { id: "bridges", label: "Bridges", icon: Server, render: () => <BridgesTab /> },
  { id: "enterprise", label: "Enterprise", icon: Network, render: () => <EnterpriseTab /> },
];

if (SETTINGS_TABS.map((t) => t.id).join() !== SETTINGS_TAB_IDS.join()) throw new Error("settings tabs out of order");

export interface SettingsScreenProps {
  tab: SettingsTabId;
  onTabChange: (id: SettingsTabId) => void;
}

/** The settings page: header, tab strip, and the selected tab alone (the others are not mounted). */
export function SettingsScreen({ tab, onTabChange }: SettingsScreenProps) {
  const tabs = useMemo(
    () =>
      SETTINGS_TABS.map((t) => ({
        id: t.id,
        label: t.label,
        icon: <Icon icon={t.icon} size={14} />,
        content: t.id === tab ? <div className="settings-panel">{t.render()}</div> : null,
      })),
    [tab],
  );
  return (
    <ToolScreen>
      <SettingsShell
        data-testid="settings-page"
        header={<ToolHeader title="Settings" subtitle="Account, Orvel, updates, and preferences for Corvane." />}
        tabs={tabs}
        activeTab={tab}
        onTabChange={(id) => onTabChange((SETTINGS_TAB_IDS as readonly string[]).includes(id) ? (id as SettingsTabId) : "account")}
      />
    </ToolScreen>
  );
}
