// The feedback service's address and publishable key: build settings, empty in
// the shipped pages (a test build passes them through the environment, see
// vite.config.ts: CORVANE_FEEDBACK_URL and CORVANE_FEEDBACK_KEY).
declare const __CORVANE_FEEDBACK_URL__: string | undefined;
declare const __CORVANE_FEEDBACK_KEY__: string | undefined;

export const FEEDBACK_BASE_URL: string =
  typeof __CORVANE_FEEDBACK_URL__ === "string" ? __CORVANE_FEEDBACK_URL__ : "";

export const FEEDBACK_PUBLISHABLE_KEY: string =
  typeof __CORVANE_FEEDBACK_KEY__ === "string" ? __CORVANE_FEEDBACK_KEY__ : "";
