export { useSession, type SessionState, type UseSessionOptions } from "./useSession";
export { SignInScreen } from "./SignInScreen";
