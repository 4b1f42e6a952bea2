export { ActivityView, useInstallations, type ActivityViewProps, type UpdateStatuses } from "./ActivityView";
export * from "./runs";
export { RUN_POLL_INTERVAL_MS, useJourneys, useRunPolling } from "./useActivity";
