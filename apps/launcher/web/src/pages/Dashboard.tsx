// Filled in by the feature that owns this route.
export function DashboardPage() {
  return null;
}
