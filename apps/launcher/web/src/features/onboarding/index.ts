export { CoachAnchorProvider, useCoachAnchors, type CoachAnchors } from "./coach-anchors";
