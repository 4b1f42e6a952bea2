import type { SignOutStatus } from "@corvane/app-runtime";
import "./session.css";

/** Strips a final full stop, so the reason reads inside a sentence. */
const inSentence = (reason: string) => reason.replace(/\.\s*$/, "");

/**
 * Says what the core reported about a sign-out: one it could not make final
 * (shown while signed out), or an earlier one it could not end (shown while
 * signed in). Nothing otherwise.
 */
export function SignOutNotice({ status, signedIn }: { status: SignOutStatus | null; signedIn: boolean }) {
  if (status?.state === "not-final" && !signedIn) {
    return (
      <div className="launcher-sign-out-notice" role="status" data-testid="sign-out-not-final">
        <p className="launcher-sign-out-notice-title">Sign-out not final yet</p>
        <p className="launcher-sign-out-notice-text">
          The sign-out will finish when the keyring is unlocked. Your stored sign-in is still in the keyring, and the
          launcher could not record the sign-out: {inSentence(status.reason)}. Until the keyring is unlocked,
          restarting the launcher would sign you in again.
        </p>
      </div>
    );
  }
  if (status?.state === "stale-marker" && signedIn) {
    return (
      <div className="launcher-sign-out-notice" role="status" data-testid="sign-out-stale-marker">
        <p className="launcher-sign-out-notice-title">You will be signed out at the next start</p>
        <p className="launcher-sign-out-notice-text">
          The launcher could not end an earlier sign-out: {inSentence(status.reason)}. It will sign you out the next
          time it starts.
        </p>
      </div>
    );
  }
  return null;
}
