export { CoachAnchorProvider, useCoachAnchors, coachAnchorRef, type CoachAnchors, type CoachAnchorName } from "./coach-anchors";
export {
  LAUNCHER_JOURNEY_STEPS,
  LAUNCHER_JOURNEY_PERSIST_KEY,
  EXIT_MS,
  getJourneyStatus,
  dismissJourney,
  readJourneyRecord,
  type JourneyRecord,
  type JourneyStatus,
  type LauncherJourneyStep,
} from "./journey";
export { CoachMark, placeCoachMark, type CoachMarkProps } from "./CoachMark";
export { JourneyController, type JourneyControllerProps, type JourneyStep } from "./JourneyController";
export { WelcomeModal, swallowAppShortcut, type WelcomeModalProps, type WelcomeShortcut } from "./WelcomeModal";
export { OnboardingSequence, type OnboardingSequenceProps, type WelcomeContent } from "./OnboardingSequence";
export { LauncherOnboarding, LAUNCHER_WELCOME, type LauncherOnboardingProps } from "./LauncherOnboarding";
