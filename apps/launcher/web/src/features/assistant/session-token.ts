import type { SessionState } from "../session";

/** The signed-in session's access token, or null. */
export function accessTokenOf(state: SessionState): string | null {
  if (state.status !== "signed-in") return null;
  const token = (state.session as { access_token?: unknown }).access_token;
  return typeof token === "string" && token ? token : null;
}
