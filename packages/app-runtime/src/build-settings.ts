// Maker-domain values, the same build settings as the native side's (defaults are
// the shipped values; a test build passes others through the environment).
declare const __CORVANE_ROOT_DOMAIN__: string | undefined;
declare const __CORVANE_RDNS_PREFIX__: string | undefined;
declare const __CORVANE_SUPPORT_EMAIL__: string | undefined;

export const ROOT_DOMAIN: string =
  typeof __CORVANE_ROOT_DOMAIN__ === "string" && __CORVANE_ROOT_DOMAIN__ ? __CORVANE_ROOT_DOMAIN__ : "corvane.ai";

export const REVERSE_DNS_PREFIX: string =
  typeof __CORVANE_RDNS_PREFIX__ === "string" && __CORVANE_RDNS_PREFIX__ ? __CORVANE_RDNS_PREFIX__ : "com.corvane.ai.";

export const SUPPORT_EMAIL: string =
  typeof __CORVANE_SUPPORT_EMAIL__ === "string" && __CORVANE_SUPPORT_EMAIL__
    ? __CORVANE_SUPPORT_EMAIL__
    : `support@${ROOT_DOMAIN}`;
