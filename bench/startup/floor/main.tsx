// The React floor: React and ReactDOM rendering one line into #root, the way
// the launcher's main.tsx renders its first screen (while the document loads).
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

const root = document.getElementById("root");
if (root) {
  const app = createRoot(root);
  flushSync(() => app.render(<p>React floor</p>));
}
