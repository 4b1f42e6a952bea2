import { useEffect, useState } from "react";
import { getSession, subscribeCloudAuthChanged, type Session } from "@corvane/app-runtime";

export type SessionState =
  | { status: "loading" }
  | { status: "signed-in"; session: Session }
  | { status: "signed-out" }
  | { status: "error"; message: string };

export interface UseSessionOptions {
  missingShellMeansSignedOut?: boolean;
}

const LOADING: SessionState = { status: "loading" };
const SIGNED_OUT: SessionState = { status: "signed-out" };

function sameState(a: SessionState, b: SessionState): boolean {
  if (a.status !== b.status) return false;
  if (a.status === "error" && b.status === "error") return a.message === b.message;
  if (a.status === "signed-in" && b.status === "signed-in") return JSON.stringify(a.session) === JSON.stringify(b.session);
  return true;
}

/**
 * The native session as a page state. Loads at mount and again on every
 * "cloud-auth-changed" (its payload is not read). Loads may overlap: each answer
 * sets the state as it arrives, so the last to finish wins; a reload keeps the
 * previous state until its answer. An unchanged answer keeps the state's identity.
 */
export function useSession(options: UseSessionOptions = {}): SessionState {
  const missingShellMeansSignedOut = options.missingShellMeansSignedOut ?? false;
  const [state, setState] = useState<SessionState>(LOADING);

  useEffect(() => {
    let tornDown = false;
    const load = async () => {
      const result = await getSession({ missingShellMeansSignedOut });
      if (tornDown) return;
      const next: SessionState = !result.ok
        ? { status: "error", message: result.error.message }
        : result.value
          ? { status: "signed-in", session: result.value }
          : SIGNED_OUT;
      setState((previous) => (sameState(previous, next) ? previous : next));
    };
    void load();
    const unsubscribe = subscribeCloudAuthChanged(() => void load());
    return () => {
      tornDown = true;
      unsubscribe();
    };
  }, [missingShellMeansSignedOut]);

  return state;
}
