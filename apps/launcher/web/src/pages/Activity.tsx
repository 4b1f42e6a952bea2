import { ActivityView } from "../features/activity";
import { AiTab } from "../features/assistant";

export function ActivityPage() {
  return <ActivityView aiTab={<AiTab />} />;
}
