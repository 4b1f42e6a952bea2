// Page-test fixture: the real app shell and its overlays around a stand-in of
// the dashboard that sets the coach anchors the way the dashboard does.
// Query keys: grid=bottom puts the grid near the bottom edge of the window;
// ready=0 holds grid-ready back until the "Show the grid" button is pressed.
import "@corvane/design-system/styles.css";
import "../../../apps/launcher/web/src/app.css";
import { useEffect, useState } from "react";
import { Button } from "@corvane/design-system";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppShellWrapper } from "../../../apps/launcher/web/src/shell/AppShellWrapper";
import { CoachAnchorProvider, useCoachAnchors } from "../../../apps/launcher/web/src/features/onboarding";

function StandInDashboard() {
  const anchors = useCoachAnchors()!;
  const params = new URLSearchParams(window.location.search);
  const [ready, setReady] = useState(params.get("ready") !== "0");
  const bottom = params.get("grid") === "bottom";
  useEffect(() => {
    anchors.setGridReady(ready);
    return () => anchors.setGridReady(false);
  }, [ready, anchors.setGridReady]);
  return (
    <div style={{ padding: 24, display: "grid", gap: 16 }}>
      <header style={{ display: "flex", justifyContent: "space-between" }}>
        <h1 className="ph-text-title">Stand-in dashboard</h1>
        <div ref={anchors.signin} style={{ display: "flex", gap: 8 }}>
          <Button variant="ghost" size="sm">What's new</Button>
          <Button variant="ghost" size="sm">Sign out</Button>
        </div>
      </header>
      {!ready && (
        <Button variant="secondary" size="sm" onClick={() => setReady(true)}>
          Show the grid
        </Button>
      )}
      <section
        ref={anchors.grid}
        data-testid="standin-grid"
        style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 12, marginTop: bottom ? "calc(100vh - 260px)" : 0, height: 120 }}
      >
        <div style={{ border: "1px solid rgb(var(--border-default))", borderRadius: 10, padding: 12 }}>
          Kessary{" "}
          <Button ref={anchors.open} size="sm">
            Open
          </Button>
        </div>
        <div style={{ border: "1px solid rgb(var(--border-default))", borderRadius: 10, padding: 12 }}>Sorrin</div>
      </section>
    </div>
  );
}

// Rendered in one go, as the shipped pages are, so the shell's shortcuts are
// in place by the time its frame is in the document.
const root = createRoot(document.getElementById("root")!);
flushSync(() =>
  root.render(
    <CoachAnchorProvider>
      <AppShellWrapper>
        <StandInDashboard />
      </AppShellWrapper>
    </CoachAnchorProvider>,
  ),
);
