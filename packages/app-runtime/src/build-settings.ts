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

declare const __CORVANE_ACCOUNT_SITE__: string | undefined;
declare const __CORVANE_DOWNLOADS_ORIGIN__: string | undefined;

/** The account site the native sign-in opens (the same build setting as the core's). */
export const ACCOUNT_SITE: string =
  typeof __CORVANE_ACCOUNT_SITE__ === "string" && __CORVANE_ACCOUNT_SITE__
    ? __CORVANE_ACCOUNT_SITE__
    : `https://account.${ROOT_DOMAIN}`;

/** The account site's host name, as the sign-in screen names it. */
export const ACCOUNT_SITE_HOST: string = (() => {
  try {
    return new URL(ACCOUNT_SITE).host;
  } catch {
    return `account.${ROOT_DOMAIN}`;
  }
})();

/**
 * The downloads site's origin, without trailing "/". Manifests carry the checksums
 * the installs trust, so a build setting that is not HTTPS is ignored.
 */
export const DOWNLOADS_ORIGIN: string = (() => {
  const setting =
    typeof __CORVANE_DOWNLOADS_ORIGIN__ === "string" ? __CORVANE_DOWNLOADS_ORIGIN__.replace(/\/+$/, "") : "";
  return /^https:\/\/[^/]/i.test(setting) ? setting : `https://downloads.${ROOT_DOMAIN}`;
})();
