import { lazy, Suspense, useCallback, useEffect, useState, type ReactNode } from "react";
import { Activity, LayoutDashboard } from "lucide-react";
import {
  kvStore,
  LAUNCHER_ACCENT,
  ACTIVITY_BAR_EXPANDED_KEY,
  useBridgesStatus,
  useHealthPassed,
  useInstallId,
  usePortsInUse,
  useProductHealth,
} from "@corvane/app-runtime";
import { AppShell, BrandMark, type ActivityBarSection } from "@corvane/design-system";
import { Link, navigate, useLocation } from "../router";
import { EgressModeIndicator, PaletteHint, PortsInUseIndicator, RunningCountIndicator } from "./indicators";
import { submitFeedback, type FeedbackSubmission } from "../features/help/feedback";
import { useFeedbackDiagnostics } from "../features/help/diagnostics";
import { LauncherOnboarding } from "../features/onboarding";

export const LAUNCHER_SECTIONS: readonly ActivityBarSection[] = [
  {
    id: "launcher",
    label: "Corvane",
    items: [
      { id: "dashboard", label: "Products", target: "/", icon: <LayoutDashboard /> },
      { id: "activity", label: "Activity", target: "/activity", icon: <Activity /> },
    ],
  },
];

// The palette and the help form are not part of the first screen: their code
// loads the first time one is opened, and they stay mounted from then on.
const LauncherPalette = lazy(() => import("../features/palette/LauncherPalette").then((m) => ({ default: m.LauncherPalette })));
const HelpFeedbackModal = lazy(() => import("../features/help/HelpFeedbackModal").then((m) => ({ default: m.HelpFeedbackModal })));

const noRetry = () => undefined;
const goHome = () => navigate("/");

/** The root layout of every page: the window's frame and the launcher-wide overlays. */
export function AppShellWrapper({ children }: { children?: ReactNode }) {
  const { path } = useLocation();
  const health = useProductHealth();
  const bridges = useBridgesStatus();
  const healthKnown = useHealthPassed();
  const portsInUse = usePortsInUse();
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [paletteUsed, setPaletteUsed] = useState(false);
  const [helpUsed, setHelpUsed] = useState(false);
  if (paletteOpen && !paletteUsed) setPaletteUsed(true);
  if (helpOpen && !helpUsed) setHelpUsed(true);

  useEffect(() => {
    void kvStore.hydrate();
  }, []);

  // Mod+K toggles the palette from anywhere, text fields included.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if ((e.metaKey || e.ctrlKey) && (e.key === "k" || e.key === "K")) {
        e.preventDefault();
        setPaletteOpen((open) => !open);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  const openSettings = useCallback(() => navigate("/settings"), []);
  const openHelp = useCallback(() => setHelpOpen(true), []);
  // The status bar names the program's own version, as the help form does, and
  // no version at all until it is known.
  const diagnostics = useFeedbackDiagnostics(path);
  const installId = useInstallId();
  const sendFeedback = useCallback((submission: FeedbackSubmission) => submitFeedback(submission, installId), [installId]);

  return (
    <div className="launcher-root" data-testid="launcher-root" data-palette={paletteOpen ? "open" : "closed"} data-help={helpOpen ? "open" : "closed"}>
      <AppShell
        productAccent={LAUNCHER_ACCENT}
        productName="Corvane"
        sections={LAUNCHER_SECTIONS}
        onSelect={navigate}
        bridgeStatus={bridges}
        bridgePort={5101}
        onBridgeRetry={noRetry}
        showBridgeBanner={false}
        currentPath={path}
        linkComponent={Link}
        appIcon={<BrandMark src="/brand-mark.png" size={36} />}
        compactTitlebar
        showBridgeWhenHealthy
        statusBarLeft={
          <>
            <RunningCountIndicator health={health} known={healthKnown} />
            <PortsInUseIndicator products={portsInUse} />
            <EgressModeIndicator />
          </>
        }
        statusBarRight={
          <>
            <PaletteHint />
            <span className="ph-status-item" data-testid="status-version">
              {diagnostics.appVersion ? `Corvane v${diagnostics.appVersion}` : "Corvane"}
            </span>
          </>
        }
        onOpenSettings={openSettings}
        onOpenHelp={openHelp}
        activityBarStorageKey={ACTIVITY_BAR_EXPANDED_KEY}
      >
        {children}
      </AppShell>
      <Suspense fallback={null}>
        {paletteUsed && (
          <LauncherPalette open={paletteOpen} onOpenChange={setPaletteOpen} navigate={navigate} openHelp={openHelp} />
        )}
        {helpUsed && <HelpFeedbackModal open={helpOpen} onOpenChange={setHelpOpen} diagnostics={diagnostics} onSubmit={sendFeedback} />}
      </Suspense>
      <LauncherOnboarding onComplete={goHome} />
    </div>
  );
}
