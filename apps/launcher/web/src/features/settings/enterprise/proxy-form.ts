import { parsePortText, toProxyConfig, type ProxyConfig } from "@corvane/app-runtime";

/**
 * The record that "Save proxy" stores, or null when the form is refused: a blank
 * host, a host holding "@", "/" or white space (it could change where the proxy
 * URL points), or a port that is not digits only from 1 to 65535.
 */
export function proxyFromForm(scheme: string, host: string, portText: string): ProxyConfig | null {
  const port = parsePortText(portText.trim());
  if (port === null) return null;
  return toProxyConfig({ scheme, host: host.trim(), port });
}
