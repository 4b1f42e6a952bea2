import { useCallback } from "react";
import { ROOT_DOMAIN, useBridgesStatus } from "@corvane/app-runtime";
import { aiSettingsClient, type AISettingsClient } from "./client";
import { downloadJsonArtifact } from "./download";
import { bridgeErrorText } from "./envelope";
import { useAISettings } from "./hooks";
import { useSession } from "../session";
import { OrganizationControls } from "./surface/OrganizationControls";
import { OrvelSettingsSurface } from "./surface/OrvelSettingsSurface";

export const ACCOUNT_HOST = `account.${ROOT_DOMAIN}`;
export const ACCOUNT_BASE_URL = `https://${ACCOUNT_HOST}`;

export interface AiTabProps {
  client?: AISettingsClient;
}

/** The launcher's host of the assistant settings: the AI tab and the activity page's section. */
export function AiTab({ client = aiSettingsClient }: AiTabProps) {
  const ai = useAISettings(client);
  const session = useSession();
  // The window's policy refuses the page's requests to the Bridges: where the health
  // check (asked of the core) finds one running, the page says so instead of "unreachable".
  const bridgeRunning = useBridgesStatus() === "online";
  const back = useCallback(() => window.history.back(), []);
  const exportBundle = useCallback(async () => {
    const { result, bundle } = await ai.exportSupportBundle();
    if (bundle !== undefined) downloadJsonArtifact("corvane-orvel-support.json", bundle);
    return result;
  }, [ai]);

  return (
    <div data-testid="settings-ai-tab">
      <OrvelSettingsSurface
        settings={ai.settings}
        loading={ai.loading}
        error={ai.error === null ? null : bridgeErrorText(ai.error, bridgeRunning)}
        hostName="Corvane"
        accountHost={ACCOUNT_HOST}
        onRefresh={ai.refresh}
        onConfigureProvider={ai.configureProvider}
        onRemoveCredential={ai.removeCredential}
        onTestConnection={ai.testConnection}
        onTestCapability={ai.testCapability}
        onRevealTarget={ai.revealTarget}
        onSetAutonomy={ai.setAutonomy}
        onSetCapabilityOverride={ai.setCapabilityOverride}
        onSetOperations={ai.setOperations}
        onStopAllRuns={ai.stopAllRuns}
        onExportSupportBundle={exportBundle}
        onReturnToOrvel={back}
        // The launcher has no assistant to return to: the return steps back one page.
        returnLabel="the previous page"
        organizationControls={
          <OrganizationControls client={client} session={session} accountBaseUrl={ACCOUNT_BASE_URL} onSettingsChanged={ai.refresh} bridgeRunning={bridgeRunning} />
        }
      />
    </div>
  );
}
