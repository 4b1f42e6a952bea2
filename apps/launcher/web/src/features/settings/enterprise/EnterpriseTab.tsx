import { useEffect, useId, useRef, useState, useSyncExternalStore } from "react";
import { Globe, HardDriveDownload, LifeBuoy } from "lucide-react";
import {
  exportDiagnosticsBundle,
  getAppVersion,
  openFileDialog,
  readInstalledVersions,
  readProxyConfig,
  saveFileDialog,
  sideloadImport,
  writeProxyConfig,
} from "@corvane/app-runtime";
import { Button, Input, Modal, ModalFooter, Select, SelectItem } from "@corvane/design-system";
import { buildUpdateMap, getChannelMap, loadLatestVersions } from "../external";
import { installationMap } from "../general/installed";
import { AccentButton, OutlineButton, SettingsSection, TabStack } from "../SettingsSection";
import { sharedBridgePoller, type BridgePoller } from "../bridges/bridge-poller";
import { buildDiagnosticsPayload, reachableByOwnPort } from "./diagnostics";
import { proxyFromForm } from "./proxy-form";
import {
  bundleFileName,
  checksumProblem,
  diagnosticsSaveOptions,
  INTEGRITY_FAILURE,
  normalizeChecksum,
  sideloadOpenOptions,
} from "./sideload";
import { useOnlineStatus } from "./useOnlineStatus";

// Each phase past idle names the bundle it belongs to.
type SideloadPhase =
  | { phase: "idle" }
  | { phase: "verifying"; path: string }
  | { phase: "installed"; path: string; sha256: string; sizeBytes: number }
  | { phase: "rejected"; path: string }
  | { phase: "failed"; path: string; message: string };
type ExportPhase = { phase: "idle" } | { phase: "building" } | { phase: "done"; path: string } | { phase: "error" };

const ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

export function EnterpriseTab({ bridges = sharedBridgePoller() }: { bridges?: BridgePoller }) {
  // The stored record fills the form in its first render, so it never shows empty first.
  const [storedProxy] = useState(() => readProxyConfig());
  const [scheme, setScheme] = useState<"http" | "https">(storedProxy?.scheme ?? "http");
  const [host, setHost] = useState(storedProxy?.host ?? "");
  const [port, setPort] = useState(storedProxy ? String(storedProxy.port) : "");
  const [saved, setSaved] = useState(false);
  const [proxyErrors, setProxyErrors] = useState<{ host?: string; port?: string }>({});
  const [bundlePath, setBundlePath] = useState("");
  const [checksum, setChecksum] = useState("");
  const [checksumError, setChecksumError] = useState<string | null>(null);
  const [sideload, setSideload] = useState<SideloadPhase>({ phase: "idle" });
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [exporting, setExporting] = useState<ExportPhase>({ phase: "idle" });
  const online = useOnlineStatus();
  // Each product's own Bridge port, polled while the tab is shown by the poller the
  // Bridges tab shares: the export adds no probes of its own to the native rate.
  useSyncExternalStore(bridges.subscribe, bridges.getSnapshot, bridges.getSnapshot);
  // Read when the payload is built, after its slow part: the flag as it is then.
  const onlineNow = useRef(online);
  onlineNow.current = online;
  const live = useRef(true);
  // One import at a time: set before the first await, so a second press cannot start another.
  const importing = useRef(false);
  const ids = useId();

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const saveProxy = () => {
    const form = proxyFromForm(scheme, host, port);
    if (!form.ok) {
      setSaved(false);
      setProxyErrors({ host: form.host, port: form.port });
      return;
    }
    writeProxyConfig(form.record);
    setProxyErrors({});
    setSaved(true);
  };

  const clearProxy = () => {
    writeProxyConfig(null);
    setHost("");
    setPort("");
    setScheme("http");
    setSaved(false);
    setProxyErrors({});
  };

  const chooseBundle = async () => {
    if (importing.current) return;
    let chosen: unknown;
    try {
      chosen = await openFileDialog(sideloadOpenOptions());
    } catch {
      return; // the path stays as it was
    }
    if (!live.current || typeof chosen !== "string" || importing.current) return;
    setBundlePath(chosen);
    setSideload({ phase: "idle" });
  };

  const askToInstall = () => {
    const problem = checksumProblem(normalizeChecksum(checksum));
    setChecksumError(problem);
    if (problem === null) setConfirmOpen(true);
  };

  const importBundle = async () => {
    const expected = normalizeChecksum(checksum);
    const path = bundlePath;
    if (!path || !expected || importing.current) return;
    importing.current = true;
    setSideload({ phase: "verifying", path });
    const result = await sideloadImport(path, expected);
    importing.current = false;
    if (!live.current) return;
    if (result.ok && result.value) {
      setSideload({ phase: "installed", path, sha256: result.value.sha256, sizeBytes: result.value.sizeBytes });
    } else if (!result.ok && result.error.message === INTEGRITY_FAILURE) {
      setSideload({ phase: "rejected", path });
    } else {
      // The rate refusal, an installer that did not start, a missing shell: said as they are.
      setSideload({ phase: "failed", path, message: result.ok ? "The bundle import gave no result." : result.error.message });
    }
  };

  const exportDiagnostics = async () => {
    setExporting({ phase: "building" });
    const [installation, latest, appVersion] = await Promise.all([
      installationMap(),
      loadLatestVersions(getChannelMap()),
      getAppVersion(),
    ]);
    // Left meanwhile: no save dialog over another page.
    if (!live.current) return;
    // Health and the online flag as they are now, after the slow part; one record of
    // installed versions for both the versions and the update states.
    const installedVersions = readInstalledVersions();
    const payload = buildDiagnosticsPayload({
      now: new Date(),
      appVersion,
      online: onlineNow.current,
      proxy: readProxyConfig(),
      installation,
      updates: buildUpdateMap(latest, installation, installedVersions),
      installedVersions,
      reachable: reachableByOwnPort(bridges.getSnapshot().health),
    });
    let path: string | null;
    try {
      path = await saveFileDialog(diagnosticsSaveOptions());
    } catch {
      // A dialog that failed to open must not leave the button stuck on "Building…".
      path = null;
    }
    if (typeof path !== "string") {
      if (live.current) setExporting({ phase: "idle" });
      return;
    }
    // The user chose where it goes: it is written even if the tab was left meanwhile.
    const result = await exportDiagnosticsBundle(JSON.stringify(payload, null, 2), path);
    if (!live.current) return;
    setExporting(result.ok ? { phase: "done", path: String(result.value) } : { phase: "error" });
  };

  const verifying = sideload.phase === "verifying";
  const canInstall = bundlePath !== "" && checksum.trim() !== "" && !verifying;
  const resultName = sideload.phase === "idle" ? "" : bundleFileName(sideload.path);

  return (
    <TabStack data-testid="settings-enterprise-tab">
      <SettingsSection icon={Globe} title="Proxy">
        <p className="settings-text">
          Route update checks and downloads through your organization's HTTP(S) proxy. A proxy is configuration, not a failure mode.
        </p>
        <div className="proxy-fields">
          <div className="settings-field proxy-scheme">
            <label className="settings-field-label" htmlFor={`${ids}-scheme`}>
              Scheme
            </label>
            <Select
              id={`${ids}-scheme`}
              data-testid="proxy-scheme"
              value={scheme}
              onValueChange={(v) => setScheme(v === "https" ? "https" : "http")}
            >
              <SelectItem value="http">http</SelectItem>
              <SelectItem value="https">https</SelectItem>
            </Select>
          </div>
          <div className="settings-field proxy-host">
            <label className="settings-field-label" htmlFor={`${ids}-host`}>
              Host
            </label>
            <Input
              id={`${ids}-host`}
              data-testid="proxy-host"
              placeholder="proxy.corp.example.com"
              autoComplete="off"
              spellCheck={false}
              value={host}
              error={proxyErrors.host}
              onChange={(e) => {
                setHost(e.target.value);
                setProxyErrors((errors) => ({ ...errors, host: undefined }));
              }}
            />
          </div>
          <div className="settings-field proxy-port">
            <label className="settings-field-label" htmlFor={`${ids}-port`}>
              Port
            </label>
            <Input
              id={`${ids}-port`}
              data-testid="proxy-port"
              inputMode="numeric"
              placeholder="8080"
              autoComplete="off"
              value={port}
              error={proxyErrors.port}
              onChange={(e) => {
                setPort(e.target.value);
                setProxyErrors((errors) => ({ ...errors, port: undefined }));
              }}
            />
          </div>
        </div>
        <div className="settings-row">
          <AccentButton data-testid="proxy-save" onClick={saveProxy}>
            Save proxy
          </AccentButton>
          <OutlineButton data-testid="proxy-clear" onClick={clearProxy}>
            Use direct connection
          </OutlineButton>
          {saved && (
            <span className="settings-caption" data-testid="proxy-saved" role="status">
              Saved.
            </span>
          )}
        </div>
      </SettingsSection>

      <SettingsSection icon={HardDriveDownload} title="Air-gapped install">
        <p className="settings-text">
          Install a product bundle transferred in on disk. The bundle is verified against its published SHA-256 before it runs — the same
          integrity check as an online download. A bundle that fails verification is never installed.
        </p>
        <div className="settings-row">
          <OutlineButton data-testid="sideload-pick" disabled={verifying} onClick={() => void chooseBundle()}>
            Choose bundle…
          </OutlineButton>
          {bundlePath && (
            <span className="sideload-path" data-testid="sideload-path" title={bundlePath}>
              {bundlePath}
            </span>
          )}
        </div>
        <div className="settings-field">
          <label className="settings-field-label" htmlFor={`${ids}-sha`}>
            Expected SHA-256 (lowercase hex)
          </label>
          <Input
            id={`${ids}-sha`}
            className="settings-input-mono"
            data-testid="sideload-checksum"
            placeholder={ABC_SHA256}
            autoComplete="off"
            spellCheck={false}
            value={checksum}
            error={checksumError ?? undefined}
            onChange={(e) => {
              setChecksum(e.target.value);
              setChecksumError(null);
            }}
          />
        </div>
        <div className="settings-row">
          <AccentButton data-testid="sideload-install" disabled={!canInstall} onClick={askToInstall}>
            {verifying ? "Verifying…" : "Verify & install"}
          </AccentButton>
        </div>
        <div role="status" className="sideload-result">
          {sideload.phase !== "idle" && sideload.phase !== "verifying" && (
            <span className="sideload-result-name" data-testid="sideload-result-bundle">
              {resultName}
            </span>
          )}
          {sideload.phase === "installed" && (
            <span className="settings-result-ok" data-testid="sideload-result-ok">
              Verified — SHA-256 matches ({sideload.sizeBytes} bytes). Installer started.
            </span>
          )}
          {sideload.phase === "rejected" && (
            <span className="settings-result-bad" data-testid="sideload-result-rejected">
              Integrity check failed — bundle rejected, not installed.
            </span>
          )}
          {sideload.phase === "failed" && (
            <span className="settings-result-bad" data-testid="sideload-result-error">
              Not installed: {sideload.message}
            </span>
          )}
        </div>
      </SettingsSection>

      <SettingsSection icon={LifeBuoy} title="Diagnostics">
        <p className="settings-text">
          Export a support bundle: app versions, Bridge health, and effective config. Secrets are stripped and it is written locally — nothing
          is sent anywhere.
        </p>
        <div className="settings-row">
          <OutlineButton
            icon={LifeBuoy}
            data-testid="diagnostics-export"
            disabled={exporting.phase === "building"}
            onClick={() => void exportDiagnostics()}
          >
            {exporting.phase === "building" ? "Building…" : "Export diagnostics"}
          </OutlineButton>
          <span role="status">
            {exporting.phase === "done" && (
              <span className="settings-caption" data-testid="diagnostics-done">
                Saved to {exporting.path}
              </span>
            )}
            {exporting.phase === "error" && (
              <span className="settings-result-bad" data-testid="diagnostics-error">
                Could not write the diagnostics bundle.
              </span>
            )}
          </span>
        </div>
      </SettingsSection>

      <Modal
        open={confirmOpen}
        onOpenChange={setConfirmOpen}
        size="md"
        title={`Install ${bundleFileName(bundlePath)}?`}
        description={`Corvane verifies ${bundlePath} against the SHA-256 you entered and runs it as an installer only on a match. A bundle that fails verification is never installed.`}
        data-testid="sideload-confirm-dialog"
      >
        <ModalFooter>
          <Button variant="secondary" size="sm" data-testid="sideload-confirm-cancel" onClick={() => setConfirmOpen(false)}>
            Cancel
          </Button>
          <Button
            variant="danger"
            size="sm"
            data-testid="sideload-confirm"
            onClick={() => {
              setConfirmOpen(false);
              void importBundle();
            }}
          >
            Install
          </Button>
        </ModalFooter>
      </Modal>
    </TabStack>
  );
}
