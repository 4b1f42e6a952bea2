export { useSession, type SessionState, type UseSessionOptions } from "./useSession";
export { useSignOutStatus } from "./useSignOutStatus";
export { SignOutNotice } from "./SignOutNotice";
export { SignInScreen } from "./SignInScreen";
