import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

function App() {
  return <main id="main-content" tabIndex={-1} />;
}

const root = document.getElementById("root");
if (root) createRoot(root).render(<StrictMode><App /></StrictMode>);
