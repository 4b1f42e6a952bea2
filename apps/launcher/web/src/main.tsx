import "@corvane/design-system/styles.css";
import "./app.css";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { App } from "./App";

const root = document.getElementById("root");
if (root) {
  // The first screen is rendered while the document loads, so the window's
  // first paint shows it rather than an empty frame.
  const app = createRoot(root);
  flushSync(() => app.render(<App />));
}
