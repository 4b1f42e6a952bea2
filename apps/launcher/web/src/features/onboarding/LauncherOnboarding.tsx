import { useCallback, useMemo, useState } from "react";
import { FIRST_VISIT_KEY, kvStore } from "@corvane/app-runtime";
import { coachAnchorRef, useCoachAnchors } from "./coach-anchors";
import { JourneyController, type JourneyStep } from "./JourneyController";
import { isApplePlatform } from "@corvane/design-system";
import { journeyStepBody, journeyStepTitle, LAUNCHER_JOURNEY_PERSIST_KEY, LAUNCHER_JOURNEY_STEPS } from "./journey";
import { OnboardingSequence, type WelcomeContent } from "./OnboardingSequence";

export const LAUNCHER_WELCOME: WelcomeContent = Object.freeze({
  eyebrow: "Corvane",
  title: "Welcome to Corvane",
  description:
    "Your home for the Corvane desktop apps: Brisel, Drume, Sorrin, and Kessary. See what is installed and open any app from one grid.",
  firstRunSteps: [
    "Find the apps grid. Each tile shows whether the app is installed.",
    "Choose Open on a tile to start that app.",
  ],
  shortcuts: [{ label: "Open command palette", shortcut: "mod+K" }],
  primaryLabel: "See your products",
});

export interface LauncherOnboardingProps {
  onComplete: () => void;
}

/** The welcome on a first visit, then the coach tour over the dashboard. */
export function LauncherOnboarding({ onComplete }: LauncherOnboardingProps) {
  const anchors = useCoachAnchors();
  const [visitMarkedAtMount] = useState(() => kvStore.getString(FIRST_VISIT_KEY) === "1");
  const [welcomeActive, setWelcomeActive] = useState(false);
  const [welcomeClosed, setWelcomeClosed] = useState(false);

  const complete = useCallback(() => {
    setWelcomeClosed(true);
    onComplete();
  }, [onComplete]);
  const skip = useCallback(() => setWelcomeClosed(true), []);

  const steps: JourneyStep[] = useMemo(
    () =>
      anchors
        ? LAUNCHER_JOURNEY_STEPS.map((s) => ({
            id: s.id,
            title: journeyStepTitle(s, isApplePlatform()),
            body: journeyStepBody(s, isApplePlatform()),
            anchorRef: coachAnchorRef(anchors, s.anchor),
          }))
        : [],
    [anchors],
  );
  const run = !!anchors?.gridReady && !welcomeActive && (welcomeClosed || visitMarkedAtMount);

  return (
    <>
      <OnboardingSequence
        firstVisitKey={FIRST_VISIT_KEY}
        appName="Corvane"
        welcome={LAUNCHER_WELCOME}
        onComplete={complete}
        onSkip={skip}
        bridgeStatus="online"
        onActiveChange={setWelcomeActive}
      />
      <JourneyController persistKey={LAUNCHER_JOURNEY_PERSIST_KEY} steps={steps} run={run} />
    </>
  );
}
