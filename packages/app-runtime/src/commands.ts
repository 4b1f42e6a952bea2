import { globalPageApi } from "./shell";
import { classifyRejection, err, MISSING_SHELL_MESSAGE, ok, rejectionText, type Result } from "./result";
import type { ProxyConfig } from "./storage";

/** The one call path to the native core: never throws, every outcome is a result record. */
export async function safeInvoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<Result<T>> {
  const invoke = globalPageApi()?.invoke;
  if (typeof invoke !== "function") return err("network", MISSING_SHELL_MESSAGE);
  try {
    return ok((await invoke(cmd, args)) as T);
  } catch (reason) {
    const text = rejectionText(reason);
    return err(classifyRejection(text), text);
  }
}

// ---- session ---------------------------------------------------------------

export interface SessionUser {
  id?: string;
  email?: string;
  [field: string]: unknown;
}

export interface Session {
  user?: SessionUser;
  [field: string]: unknown;
}

export interface GetSessionOptions {
  /** Outside the shell, answer "signed out" instead of the missing-shell failure. */
  missingShellMeansSignedOut?: boolean;
}

export function getSession(options: GetSessionOptions = {}): Promise<Result<Session | null>> {
  if (options.missingShellMeansSignedOut && typeof globalPageApi()?.invoke !== "function") {
    return Promise.resolve(ok(null));
  }
  return safeInvoke<Session | null>("get_session", {});
}

export function startRelay(redirectAfter?: string | null): Promise<Result<unknown>> {
  return safeInvoke("start_relay", { redirectAfter: redirectAfter ?? null });
}

export function signOut(): Promise<Result<unknown>> {
  return safeInvoke("sign_out", {});
}

/**
 * What the sign-in screen says: the host (and port) of the account site the
 * native sign-in opens (null when that setting is no URL), and why the last
 * sign-in failed (a refused callback, an expired session; null when none has
 * since the last press).
 */
export interface SignInStatus {
  accountHost: string | null;
  failure: string | null;
}

export async function getSignInStatus(): Promise<Result<SignInStatus>> {
  const result = await safeInvoke<unknown>("get_sign_in_status", {});
  if (!result.ok) return result;
  const v = result.value as Partial<Record<keyof SignInStatus, unknown>> | null;
  const text = (x: unknown) => (typeof x === "string" && x !== "" ? x : null);
  return ok({ accountHost: text(v?.accountHost), failure: text(v?.failure) });
}

/**
 * What the core has to say about the last sign-out or sign-in: a sign-out it
 * could not make final ("not-final"), or a sign-in that could not end an
 * earlier sign-out's marker ("stale-marker"), each with the reason; null when
 * there is nothing to say.
 */
export interface SignOutStatus {
  state: "not-final" | "stale-marker";
  reason: string;
}

export function getSignOutStatus(): Promise<Result<SignOutStatus | null>> {
  return safeInvoke<SignOutStatus | null>("get_sign_out_status", {});
}

// ---- commands --------------------------------------------------------------

export function isInstalled(bundleId: string): Promise<Result<unknown>> {
  return safeInvoke("is_installed", { bundleId });
}

export function downloadArtifact(
  url: string,
  expectedSize: number,
  filename: string,
  proxy: ProxyConfig | null,
): Promise<Result<string>> {
  return safeInvoke<string>("download_artifact", { url, expectedSize, filename, proxy });
}

/** Asks the core to stop the download of `url` now running; it then answers "network: the download was cancelled". */
export function cancelDownload(url: string): Promise<Result<null>> {
  return safeInvoke<null>("cancel_download", { url });
}

export function verifyChecksum(path: string, expectedSha256: string): Promise<Result<null>> {
  return safeInvoke<null>("verify_checksum", { path, expectedSha256 });
}

export function runInstaller(path: string, expectedSha256: string): Promise<Result<null>> {
  return safeInvoke<null>("run_installer", { path, expectedSha256 });
}

export function runUninstaller(bundleId: string): Promise<Result<null>> {
  return safeInvoke<null>("run_uninstaller", { bundleId });
}

export function openProductUrl(url: string): Promise<Result<null>> {
  return safeInvoke<null>("open_product_url", { url });
}

export interface HealthProbeResult {
  reachable?: unknown;
  [field: string]: unknown;
}

export function corvaneHealthProbe(port: number): Promise<Result<HealthProbeResult | null>> {
  return safeInvoke<HealthProbeResult | null>("corvane_health_probe", { port });
}

export interface BridgeRestartResult {
  message?: string;
  [field: string]: unknown;
}

export function restartBridge(port: number): Promise<Result<BridgeRestartResult>> {
  return safeInvoke<BridgeRestartResult>("restart_bridge", { port });
}

export function tailBridgeLog(port: number, lines: number): Promise<Result<string[]>> {
  return safeInvoke<string[]>("tail_bridge_log", { port, lines });
}

export interface SideloadResult {
  sha256: string;
  sizeBytes: number;
}

export function sideloadImport(bundlePath: string, expectedSha256: string): Promise<Result<SideloadResult>> {
  return safeInvoke<SideloadResult>("sideload_import", { bundlePath, expectedSha256 });
}

export function exportDiagnosticsBundle(payloadJson: string, path: string): Promise<Result<string>> {
  return safeInvoke<string>("export_diagnostics", { payloadJson, path });
}

export function fetchText(url: string, proxy: ProxyConfig | null): Promise<Result<string>> {
  return safeInvoke<string>("fetch_text", { url, proxy });
}

export function notifyUpdateAvailable(product: string, version: string): Promise<Result<null>> {
  return safeInvoke<null>("notify_update_available", { product, version });
}

/** Opens an allowed web page. Its failures are never classified as rate limits. */
export async function openExternalUrl(url: string): Promise<Result<undefined>> {
  const invoke = globalPageApi()?.invoke;
  if (typeof invoke !== "function") return err("network", MISSING_SHELL_MESSAGE);
  try {
    await invoke("open_external_url", { url });
    return ok(undefined);
  } catch (reason) {
    return err("server", rejectionText(reason));
  }
}
