import { parsePortText, proxyHostProblem, toProxyConfig, type ProxyConfig } from "@corvane/app-runtime";

export { proxyHostProblem } from "@corvane/app-runtime";

/** What "Save proxy" makes of the form: the record to store, or what is wrong with each field. */
export type ProxyFormResult = { ok: true; record: ProxyConfig } | { ok: false; host?: string; port?: string };

const PORT_MESSAGE = "Enter a port from 1 to 65535, digits only.";

/**
 * "Save proxy": the host is trimmed and must pass `proxyHostProblem`; the port,
 * trimmed, must be digits only from 1 to 65535.
 */
export function proxyFromForm(scheme: string, host: string, portText: string): ProxyFormResult {
  const trimmed = host.trim();
  const hostProblem = proxyHostProblem(trimmed);
  const port = parsePortText(portText.trim());
  const portProblem = port === null ? PORT_MESSAGE : null;
  const record = hostProblem === null && port !== null ? toProxyConfig({ scheme, host: trimmed, port }) : null;
  if (record) return { ok: true, record };
  const refused: ProxyFormResult = { ok: false };
  if (hostProblem) refused.host = hostProblem;
  if (portProblem) refused.port = portProblem;
  if (!hostProblem && !portProblem) refused.host = "This proxy cannot be used.";
  return refused;
}
