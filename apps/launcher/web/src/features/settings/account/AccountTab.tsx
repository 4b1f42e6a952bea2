import { LogOut, UserCircle } from "lucide-react";
import { signOut } from "@corvane/app-runtime";
import { SignOutNotice, useSession, useSignOutStatus } from "../external";
import { OutlineButton, SettingsSection, TabStack } from "../SettingsSection";

export function AccountTab() {
  const session = useSession();
  const signOutStatus = useSignOutStatus();
  const signedIn = session.status === "signed-in";
  return (
    <TabStack data-testid="settings-account-tab">
      <SettingsSection icon={UserCircle} title="Account">
        {signedIn ? (
          <div className="settings-row">
            <div style={{ display: "flex", flexDirection: "column", gap: 2, marginRight: "auto", minWidth: 0 }}>
              <span className="settings-account-caption">Signed in as</span>
              <span className="settings-account-email" data-testid="account-email">
                {session.session.user?.email ?? ""}
              </span>
            </div>
            {/* The page follows the sign-in event; the command's own answer is not needed. */}
            <OutlineButton icon={LogOut} data-testid="sign-out-button" onClick={() => void signOut()}>
              Sign out
            </OutlineButton>
          </div>
        ) : (
          <p className="settings-text" data-testid="account-signed-out">
            You're not signed in.
          </p>
        )}
        <SignOutNotice status={signOutStatus} signedIn={signedIn} />
      </SettingsSection>
    </TabStack>
  );
}
