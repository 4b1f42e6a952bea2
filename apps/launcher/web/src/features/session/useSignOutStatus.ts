import { useEffect, useState } from "react";
import { getSignOutStatus, subscribeCloudAuthChanged, type SignOutStatus } from "@corvane/app-runtime";

function isStatus(value: unknown): value is SignOutStatus {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return (v.state === "not-final" || v.state === "stale-marker") && typeof v.reason === "string";
}

/**
 * The core's word on a sign-out it could not make final (or a sign-in whose
 * earlier sign-out it could not end), loaded at mount and at every
 * "cloud-auth-changed", as the session is. A failed call or an answer of
 * another shape reads as nothing to say; the last answer to arrive wins.
 */
export function useSignOutStatus(): SignOutStatus | null {
  const [status, setStatus] = useState<SignOutStatus | null>(null);

  useEffect(() => {
    let tornDown = false;
    const load = async () => {
      const result = await getSignOutStatus();
      if (tornDown) return;
      const next = result.ok && isStatus(result.value) ? result.value : null;
      setStatus((previous) =>
        previous?.state === next?.state && previous?.reason === next?.reason ? previous : next,
      );
    };
    void load();
    const unsubscribe = subscribeCloudAuthChanged(() => void load());
    return () => {
      tornDown = true;
      unsubscribe();
    };
  }, []);

  return status;
}
