import { WhatsNewView } from "../features/whats-new";

export function WhatsNewPage() {
  return <WhatsNewView />;
}
