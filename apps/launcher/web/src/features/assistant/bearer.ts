// The account's access token goes to a Bridge only over a channel that protects
// it. The assistant settings Bridge is plain HTTP on a loopback port, which any
// local process can listen on or impersonate, so the shipped pages never attach
// the token there; a test build may allow it to exercise the organization flow.
declare const __CORVANE_BEARER_OVER_PLAIN_HTTP__: string | undefined;

export const BEARER_OVER_PLAIN_HTTP_ALLOWED: boolean =
  typeof __CORVANE_BEARER_OVER_PLAIN_HTTP__ === "string" && __CORVANE_BEARER_OVER_PLAIN_HTTP__ === "1";

/** Whether a request to this base may carry the access token. */
export function mayAttachBearer(base: string, allowPlainHttp: boolean = BEARER_OVER_PLAIN_HTTP_ALLOWED): boolean {
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return false;
  }
  if (url.protocol === "https:") return true;
  return url.protocol === "http:" && allowPlainHttp;
}
