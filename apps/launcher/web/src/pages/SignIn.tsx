import { SignInScreen } from "../features/session";

export function SignInPage() {
  return <SignInScreen />;
}
