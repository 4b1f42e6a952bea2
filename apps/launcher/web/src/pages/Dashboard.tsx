import { Dashboard } from "../features/dashboard";

export function DashboardPage() {
  return <Dashboard />;
}
