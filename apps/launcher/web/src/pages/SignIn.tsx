// Filled in by the feature that owns this route.
export function SignInPage() {
  return null;
}
