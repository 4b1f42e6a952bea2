import { useCallback, useEffect, useState } from "react";
import { useFirstVisit } from "@corvane/app-runtime";
import { WelcomeModal, type WelcomeShortcut } from "./WelcomeModal";

export interface WelcomeContent {
  eyebrow?: string;
  title: string;
  description: string;
  firstRunSteps?: readonly string[];
  shortcuts?: readonly WelcomeShortcut[];
  primaryLabel: string;
  secondaryLabel?: string;
}

export type OnboardingPhase = "idle" | "welcome" | "done";

export interface OnboardingSequenceProps {
  firstVisitKey: string;
  appName: string;
  welcome: WelcomeContent;
  onComplete: () => void;
  onSkip?: () => void;
  bridgeStatus?: string;
  onActiveChange?: (active: boolean) => void;
}

/** The first-visit welcome: shown once, until the visit is marked. */
export function OnboardingSequence({ firstVisitKey, appName, welcome, onComplete, onSkip, onActiveChange }: OnboardingSequenceProps) {
  const { firstVisit, markVisited } = useFirstVisit(firstVisitKey);
  const [phase, setPhase] = useState<OnboardingPhase>("idle");

  useEffect(() => {
    if (firstVisit && phase === "idle") setPhase("welcome");
  }, [firstVisit, phase]);

  const active = phase === "welcome";
  useEffect(() => {
    onActiveChange?.(active);
  }, [active, onActiveChange]);

  const finish = useCallback(() => {
    markVisited();
    setPhase("done");
    onComplete();
  }, [markVisited, onComplete]);

  // The secondary button, Escape and any other close all count as skipping.
  const skip = useCallback(() => {
    markVisited();
    setPhase("done");
    onSkip?.();
  }, [markVisited, onSkip]);

  return (
    <WelcomeModal
      open={active}
      onOpenChange={(open) => {
        if (!open) skip();
      }}
      eyebrow={welcome.eyebrow ?? appName}
      title={welcome.title}
      description={welcome.description}
      firstRunSteps={welcome.firstRunSteps}
      shortcuts={welcome.shortcuts}
      primaryLabel={welcome.primaryLabel}
      onPrimary={finish}
      secondaryLabel={welcome.secondaryLabel}
      onSecondary={skip}
    />
  );
}
