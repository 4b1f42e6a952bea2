import { globalPageApi, type ShellEvent, type UnlistenFn } from "./shell";

export const CLOUD_AUTH_CHANGED = "cloud-auth-changed";
export const INSTALL_PROGRESS = "install-progress";

/**
 * Follows a native event through the global page API for as long as the owner lives.
 * Returns the teardown. A missing shell or a failed subscription is silently no
 * subscription; an owner torn down before the subscription settles unlistens as soon
 * as the unlisten function arrives.
 */
export function subscribeShellEvent<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): () => void {
  let tornDown = false;
  let unlisten: UnlistenFn | undefined;
  const callUnlisten = (fn: UnlistenFn) => {
    try {
      void Promise.resolve(fn()).catch(() => undefined);
    } catch {
      // already gone on the native side
    }
  };
  const listen = globalPageApi()?.listen;
  if (typeof listen === "function") {
    try {
      listen<T>(event, handler).then(
        (fn) => {
          if (typeof fn !== "function") return;
          if (tornDown) callUnlisten(fn);
          else unlisten = fn;
        },
        () => undefined,
      );
    } catch {
      // no subscription
    }
  }
  return () => {
    if (tornDown) return;
    tornDown = true;
    if (unlisten) callUnlisten(unlisten);
    unlisten = undefined;
  };
}

/** The session hook's subscription: the payload is not read, only the change. */
export function subscribeCloudAuthChanged(onChange: () => void): () => void {
  return subscribeShellEvent(CLOUD_AUTH_CHANGED, () => onChange());
}

/** The native sign-in state as "cloud-auth-changed" carries it; `message` with "Error". */
export interface CloudAuthStatus {
  type: "Disconnected" | "Connecting" | "Connected" | "Error" | string;
  message?: string;
}

/**
 * Every "cloud-auth-changed" with its status: an "Error" carries why the sign-in
 * failed ("Authentication failed: …") or the session ended ("Session expired …").
 * A payload that is not a status is passed on as one without a type.
 */
export function subscribeCloudAuthStatus(onStatus: (status: CloudAuthStatus) => void): () => void {
  return subscribeShellEvent<unknown>(CLOUD_AUTH_CHANGED, (e) => {
    const p = e.payload as { type?: unknown; message?: unknown } | null;
    const type = p && typeof p.type === "string" ? p.type : "";
    onStatus(typeof p?.message === "string" ? { type, message: p.message } : { type });
  });
}
