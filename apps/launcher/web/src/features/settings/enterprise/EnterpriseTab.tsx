import { useEffect, useId, useRef, useState } from "react";
import { Globe, HardDriveDownload, LifeBuoy } from "lucide-react";
import {
  exportDiagnosticsBundle,
  openFileDialog,
  readProxyConfig,
  saveFileDialog,
  sideloadImport,
  useProductHealth,
  writeProxyConfig,
} from "@corvane/app-runtime";
import { Button, Modal, ModalFooter } from "@corvane/design-system";
import { buildUpdateMap, getChannelMap, loadLatestVersions } from "../external";
import { installationMap } from "../general/installed";
import { AccentButton, OutlineButton, SettingsSection, TabStack } from "../SettingsSection";
import { buildDiagnosticsPayload } from "./diagnostics";
import { proxyFromForm } from "./proxy-form";
import { bundleFileName, diagnosticsSaveOptions, normalizeChecksum, sideloadOpenOptions } from "./sideload";
import { useOnlineStatus } from "./useOnlineStatus";

type SideloadPhase = { phase: "idle" } | { phase: "verifying" } | { phase: "installed"; sha256: string; sizeBytes: number } | { phase: "rejected" };
type ExportPhase = { phase: "idle" } | { phase: "building" } | { phase: "done"; path: string } | { phase: "error" };

const ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

export function EnterpriseTab() {
  // The stored record fills the form in its first render, so it never shows empty first.
  const [storedProxy] = useState(() => readProxyConfig());
  const [scheme, setScheme] = useState<"http" | "https">(storedProxy?.scheme ?? "http");
  const [host, setHost] = useState(storedProxy?.host ?? "");
  const [port, setPort] = useState(storedProxy ? String(storedProxy.port) : "");
  const [saved, setSaved] = useState(false);
  const [bundlePath, setBundlePath] = useState("");
  const [checksum, setChecksum] = useState("");
  const [sideload, setSideload] = useState<SideloadPhase>({ phase: "idle" });
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [exporting, setExporting] = useState<ExportPhase>({ phase: "idle" });
  const health = useProductHealth();
  const online = useOnlineStatus();
  const live = useRef(true);
  const ids = useId();

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const saveProxy = () => {
    const record = proxyFromForm(scheme, host, port);
    if (!record) {
      setSaved(false);
      return;
    }
    writeProxyConfig(record);
    setSaved(true);
  };

  const clearProxy = () => {
    writeProxyConfig(null);
    setHost("");
    setPort("");
    setScheme("http");
    setSaved(false);
  };

  const chooseBundle = async () => {
    let chosen: unknown;
    try {
      chosen = await openFileDialog(sideloadOpenOptions());
    } catch {
      return; // the path stays as it was
    }
    if (!live.current || typeof chosen !== "string") return;
    setBundlePath(chosen);
    setSideload({ phase: "idle" });
  };

  const importBundle = async () => {
    const expected = normalizeChecksum(checksum);
    if (!bundlePath || !expected) return;
    setSideload({ phase: "verifying" });
    const result = await sideloadImport(bundlePath, expected);
    if (!live.current) return;
    setSideload(
      result.ok && result.value ? { phase: "installed", sha256: result.value.sha256, sizeBytes: result.value.sizeBytes } : { phase: "rejected" },
    );
  };

  const exportDiagnostics = async () => {
    setExporting({ phase: "building" });
    const [installation, latest] = await Promise.all([installationMap(), loadLatestVersions(getChannelMap())]);
    const payload = buildDiagnosticsPayload({
      now: new Date(),
      online,
      proxy: readProxyConfig(),
      installation,
      updates: buildUpdateMap(latest, installation),
      health,
    });
    let path: string | null;
    try {
      path = await saveFileDialog(diagnosticsSaveOptions());
    } catch {
      // A dialog that failed to open must not leave the button stuck on "Building…".
      path = null;
    }
    if (!live.current) return;
    if (typeof path !== "string") {
      setExporting({ phase: "idle" });
      return;
    }
    const result = await exportDiagnosticsBundle(JSON.stringify(payload, null, 2), path);
    if (!live.current) return;
    setExporting(result.ok ? { phase: "done", path: String(result.value) } : { phase: "error" });
  };

  const verifying = sideload.phase === "verifying";
  const canInstall = bundlePath !== "" && checksum.trim() !== "" && !verifying;

  return (
    <TabStack data-testid="settings-enterprise-tab">
      <SettingsSection icon={Globe} title="Proxy">
        <p className="settings-text">
          Route update checks and downloads through your organization's HTTP(S) proxy. A proxy is configuration, not a failure mode.
        </p>
        <div className="proxy-fields">
          <label className="settings-field">
            <span>Scheme</span>
            <select
              className="settings-input"
              data-testid="proxy-scheme"
              value={scheme}
              onChange={(e) => setScheme(e.target.value === "https" ? "https" : "http")}
            >
              <option value="http">http</option>
              <option value="https">https</option>
            </select>
          </label>
          <label className="settings-field">
            <span>Host</span>
            <input
              className="settings-input"
              data-testid="proxy-host"
              placeholder="proxy.corp.example.com"
              autoComplete="off"
              spellCheck={false}
              value={host}
              onChange={(e) => setHost(e.target.value)}
            />
          </label>
          <label className="settings-field">
            <span>Port</span>
            <input
              className="settings-input proxy-port"
              data-testid="proxy-port"
              inputMode="numeric"
              placeholder="8080"
              autoComplete="off"
              value={port}
              onChange={(e) => setPort(e.target.value)}
            />
          </label>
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
          <OutlineButton data-testid="sideload-pick" onClick={() => void chooseBundle()}>
            Choose bundle…
          </OutlineButton>
          {bundlePath && (
            <span className="sideload-path" data-testid="sideload-path" title={bundlePath}>
              {bundlePath}
            </span>
          )}
        </div>
        <label className="settings-field" htmlFor={`${ids}-sha`}>
          <span>Expected SHA-256 (lowercase hex)</span>
        </label>
        <input
          id={`${ids}-sha`}
          className="settings-input settings-input-mono"
          data-testid="sideload-checksum"
          placeholder={ABC_SHA256}
          autoComplete="off"
          spellCheck={false}
          value={checksum}
          onChange={(e) => setChecksum(e.target.value)}
        />
        <div className="settings-row">
          <AccentButton data-testid="sideload-install" disabled={!canInstall} onClick={() => setConfirmOpen(true)}>
            {verifying ? "Verifying…" : "Verify & install"}
          </AccentButton>
          <span role="status">
            {sideload.phase === "installed" && (
              <span className="settings-result-ok" data-testid="sideload-result-ok">
                Verified — SHA-256 matches ({sideload.sizeBytes} bytes). Installing.
              </span>
            )}
            {sideload.phase === "rejected" && (
              <span className="settings-result-bad" data-testid="sideload-result-rejected">
                Integrity check failed — bundle rejected, not installed.
              </span>
            )}
          </span>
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
