// The session as the assistant tab needs it. Each user of the session holds its
// own instance: one get_session at mount and again on every "cloud-auth-changed".
import { useEffect, useState } from "react";
import { getSession, subscribeCloudAuthChanged, type Session } from "@corvane/app-runtime";

export type SessionState =
  | { status: "loading" }
  | { status: "signed-in"; session: Session }
  | { status: "signed-out" }
  | { status: "error"; message: string };

export function useAssistantSession(): SessionState {
  const [state, setState] = useState<SessionState>({ status: "loading" });
  useEffect(() => {
    let live = true;
    const load = () => {
      void getSession().then((r) => {
        if (!live) return;
        if (!r.ok) setState({ status: "error", message: r.error.message });
        else if (r.value) setState({ status: "signed-in", session: r.value });
        else setState({ status: "signed-out" });
      });
    };
    load();
    const stop = subscribeCloudAuthChanged(load);
    return () => {
      live = false;
      stop();
    };
  }, []);
  return state;
}

export function accessTokenOf(state: SessionState): string | null {
  if (state.status !== "signed-in") return null;
  const token = (state.session as { access_token?: unknown }).access_token;
  return typeof token === "string" && token ? token : null;
}
