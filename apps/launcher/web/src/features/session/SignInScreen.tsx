import { useState } from "react";
import { ACCOUNT_SITE_HOST, startRelay } from "@corvane/app-runtime";
import { Button, Card, CardContent, CardDescription, CardHeader } from "@corvane/design-system";
import "./session.css";

/** Where the account site sends the user after signing in. */
const AFTER_SIGN_IN = "/dashboard";

/**
 * Starts the browser sign-in. The sign-in finishes outside the page; holders of
 * `useSession` learn of it through "cloud-auth-changed".
 */
export function SignInScreen() {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const signIn = async () => {
    setError(null);
    setBusy(true);
    const result = await startRelay(AFTER_SIGN_IN);
    setBusy(false);
    if (!result.ok) setError(result.error.message);
  };

  return (
    <div className="launcher-sign-in" data-testid="sign-in-screen">
      <Card className="launcher-sign-in-card">
        <CardHeader>
          {/* The card is the whole page here, so its title is the page heading. */}
          <h1 className="ph-card-title">Corvane</h1>
          <CardDescription>
            Sign in once. The launcher unlocks Kessary, Sorrin, Brisel, and Drume — no per-app re-authentication.
          </CardDescription>
        </CardHeader>
        <CardContent className="launcher-sign-in-body">
          <Button
            className="launcher-sign-in-button"
            data-testid="sign-in-button"
            loading={busy}
            onClick={() => void signIn()}
          >
            {busy ? "Opening browser…" : "Sign in with Corvane"}
          </Button>
          {error !== null && (
            <p role="alert" className="launcher-sign-in-error" data-testid="sign-in-error">
              {error}
            </p>
          )}
          <p className="launcher-sign-in-note">
            We'll open your default browser to <code>{ACCOUNT_SITE_HOST}</code> and finish the handshake here once you're
            signed in.
          </p>
        </CardContent>
      </Card>
    </div>
  );
}
