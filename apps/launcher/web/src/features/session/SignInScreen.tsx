import { useEffect, useRef, useState } from "react";
import { ACCOUNT_SITE_HOST, getSignInStatus, startRelay, subscribeCloudAuthStatus } from "@corvane/app-runtime";
import { Button, Card, CardContent, CardDescription, CardHeader } from "@corvane/design-system";
import "./session.css";

/** Where the account site sends the user after signing in. */
const AFTER_SIGN_IN = "/dashboard";

/**
 * Starts the browser sign-in. The sign-in finishes outside the page; holders of
 * `useSession` learn of it through "cloud-auth-changed". A sign-in that fails
 * there (the account site refused the callback) or a session that ended says so
 * here until the next press: the event carries the reason, and the core keeps it
 * for a screen shown after the event.
 */
export function SignInScreen() {
  const [error, setError] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The account site the core opens (a run against stand-ins names its own);
  // null until the core has said, so no other host is named meanwhile.
  const [accountHost, setAccountHost] = useState<string | null>(null);
  // Bumped by every press and every event: an answer asked for before either is older than what they said.
  const turn = useRef(0);

  useEffect(() => {
    let live = true;
    const asked = turn.current;
    void getSignInStatus().then((result) => {
      if (!live) return;
      setAccountHost(result.ok && result.value.accountHost ? result.value.accountHost : ACCOUNT_SITE_HOST);
      if (result.ok && turn.current === asked) setFailure(result.value.failure);
    });
    const unsubscribe = subscribeCloudAuthStatus((status) => {
      turn.current += 1;
      setFailure(status.type === "Error" && status.message ? status.message : null);
    });
    return () => {
      live = false;
      unsubscribe();
    };
  }, []);

  const signIn = async () => {
    turn.current += 1;
    setError(null);
    setFailure(null);
    setBusy(true);
    const result = await startRelay(AFTER_SIGN_IN);
    setBusy(false);
    if (!result.ok) setError(result.error.message);
  };

  const shown = error ?? failure;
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
          {shown !== null && (
            <p role="alert" className="launcher-sign-in-error" data-testid="sign-in-error">
              {shown}
            </p>
          )}
          <p className="launcher-sign-in-note" data-testid="sign-in-note" data-pending={accountHost === null ? "true" : undefined}>
            We'll open your default browser to <code>{accountHost}</code> and finish the handshake here once you're
            signed in.
          </p>
        </CardContent>
      </Card>
    </div>
  );
}
