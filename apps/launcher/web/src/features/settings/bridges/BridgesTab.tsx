import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { FlaskConical, RotateCw, Server, Terminal } from "lucide-react";
import { restartBridge, safeInvoke } from "@corvane/app-runtime";
import { Modal, ModalFooter, StatusDot, type DotStatus } from "@corvane/design-system";
import { OutlineButton, SettingsSection, TabStack } from "../SettingsSection";
import { BridgeLogTail } from "./BridgeLogTail";
import {
  BRIDGE_ROWS,
  sharedBridgePoller,
  type BridgeHealth,
  type BridgePoller,
  type BridgeRow,
  type DevBuildSignal,
} from "./bridge-poller";

const HEALTH_DISPLAY: Record<BridgeHealth, { dot: DotStatus; pulse: boolean; label: (port: number) => string }> = {
  pending: { dot: "unknown", pulse: false, label: () => "Checking…" },
  healthy: { dot: "healthy", pulse: true, label: () => "Running" },
  unreachable: { dot: "down", pulse: false, label: () => "Not running" },
  "in-use": { dot: "degraded", pulse: false, label: (port) => `Port ${port} is in use by another program` },
};

const SIGNAL_DISPLAY: Record<DevBuildSignal, { dot: DotStatus; pulse: boolean; label: string }> = {
  bridge: { dot: "healthy", pulse: true, label: "Development build running" },
  installed: { dot: "healthy", pulse: false, label: "Development build installed" },
  none: { dot: "down", pulse: false, label: "No development build found" },
  unknown: { dot: "unknown", pulse: false, label: "Could not check" },
};

type LogRead = { ok: true; lines: string[] } | { ok: false; message: string };

// Without a line count the native default applies (the last 200 lines).
async function readLogTail(port: number): Promise<LogRead> {
  const result = await safeInvoke<unknown>("tail_bridge_log", { port });
  if (!result.ok) return { ok: false, message: result.error.message };
  if (!Array.isArray(result.value)) return { ok: false, message: "The Bridge log answer holds no lines." };
  return { ok: true, lines: result.value.map((line) => (typeof line === "string" ? line : String(line))) };
}

/** The health a restart's own answer reports, until a poll started after it says otherwise. */
interface RestartedHealth {
  health: BridgeHealth;
  at: number;
}

export function BridgesTab({ poller = sharedBridgePoller() }: { poller?: BridgePoller }) {
  const snapshot = useSyncExternalStore(poller.subscribe, poller.getSnapshot, poller.getSnapshot);
  const { devBuilds } = snapshot;
  // Each row restarts on its own: a port never gets a second restart while one runs.
  const [restarting, setRestarting] = useState<ReadonlySet<string>>(() => new Set());
  const running = useRef(new Set<string>());
  const [restarted, setRestarted] = useState<Record<string, RestartedHealth>>({});
  const [messages, setMessages] = useState<Record<string, string>>({});
  const [confirm, setConfirm] = useState<BridgeRow | null>(null);
  const [openLog, setOpenLog] = useState<string | null>(null);
  const [lines, setLines] = useState<string[]>([]);
  const [logError, setLogError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const live = useRef(true);
  const logRequest = useRef(0);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const healthOf = (key: string): BridgeHealth => {
    const after = restarted[key];
    if (after && !(snapshot.startedAt >= after.at)) return after.health;
    return snapshot.health[key] ?? "pending";
  };

  const restart = async (row: BridgeRow) => {
    setConfirm(null);
    if (running.current.has(row.key)) return;
    running.current.add(row.key);
    setRestarting(new Set(running.current));
    const result = await restartBridge(row.port);
    running.current.delete(row.key);
    if (!live.current) return;
    setRestarting(new Set(running.current));
    const text = result.ok ? String(result.value?.message ?? "") : result.error.message;
    setMessages((m) => ({ ...m, [row.key]: text }));
    if (result.ok && result.value && typeof result.value.healthy === "boolean") {
      // A Bridge that could not start beside another program leaves that program on the port.
      const health: BridgeHealth = result.value.healthy ? "healthy" : snapshot.health[row.key] === "in-use" ? "in-use" : "unreachable";
      setRestarted((r) => ({ ...r, [row.key]: { health, at: poller.now() } }));
    }
  };

  const onRestart = (row: BridgeRow) => {
    if (running.current.has(row.key)) return;
    if (healthOf(row.key) === "healthy") setConfirm(row);
    else void restart(row);
  };

  const onLogs = async (row: BridgeRow) => {
    if (openLog === row.key) {
      setOpenLog(null);
      logRequest.current += 1;
      return;
    }
    const mine = ++logRequest.current;
    setOpenLog(row.key);
    setLoading(true);
    setLines([]);
    setLogError(null);
    const read = await readLogTail(row.port);
    // A later opening (or closing) wins over this read.
    if (!live.current || mine !== logRequest.current) return;
    setLoading(false);
    if (read.ok) setLines(read.lines);
    else setLogError(read.message);
  };

  return (
    <TabStack data-testid="settings-bridges-tab">
      <SettingsSection icon={Server} title="Bridges">
        <p className="settings-text">
          Each product app runs a local Bridge engine. If one stops, that product reads as offline — restart it here without opening a
          terminal. The launcher has no Bridge of its own.
        </p>
        <ul className="bridge-rows" data-testid="bridge-rows">
          {BRIDGE_ROWS.map((row) => {
            const h = healthOf(row.key);
            const busy = restarting.has(row.key);
            const shown = HEALTH_DISPLAY[h];
            const message = messages[row.key];
            const logOpen = openLog === row.key;
            return (
              <li key={row.key} className="bridge-row-block">
                <div className="bridge-row" data-testid={`bridge-row-${row.key}`} data-health={h}>
                  <StatusDot status={shown.dot} pulse={shown.pulse} />
                  <span className="bridge-row-name">{row.name}</span>
                  <span className="bridge-row-port">:{row.port}</span>
                  <span className="bridge-row-label">{shown.label(row.port)}</span>
                  <span className="bridge-row-actions">
                    <OutlineButton
                      icon={Terminal}
                      data-testid={`bridge-logs-${row.key}`}
                      aria-expanded={logOpen}
                      aria-label={`${row.name} Bridge logs`}
                      onClick={() => void onLogs(row)}
                    >
                      Logs
                    </OutlineButton>
                    <OutlineButton
                      icon={RotateCw}
                      data-testid={`bridge-restart-${row.key}`}
                      aria-label={busy ? `Restarting ${row.name}'s Bridge…` : `Restart ${row.name}'s Bridge`}
                      // Disabled but focusable while it runs, so the focus stays on the row.
                      aria-disabled={busy || undefined}
                      onClick={() => onRestart(row)}
                    >
                      {busy ? "Restarting…" : "Restart"}
                    </OutlineButton>
                  </span>
                </div>
                {message !== undefined && (
                  <p className="bridge-message" data-testid={`bridge-message-${row.key}`} role="status">
                    {message}
                  </p>
                )}
                {logOpen && <BridgeLogTail lines={lines} loading={loading} error={logError} label={`${row.name} Bridge log`} />}
              </li>
            );
          })}
        </ul>
      </SettingsSection>

      {devBuilds.length > 0 && (
        <SettingsSection icon={FlaskConical} title="Development builds">
          <p className="settings-text">
            Products that have an app but no public release yet. The launcher reports whether a locally built development app is present on
            this machine. It does not install, update, or open them.
          </p>
          <ul className="bridge-rows" data-testid="dev-build-rows">
            {devBuilds.map((d) => {
              const shown = SIGNAL_DISPLAY[d.signal];
              return (
                <li
                  key={d.key}
                  className="bridge-row"
                  data-testid={`dev-build-row-${d.key}`}
                  data-signal={d.signal}
                  data-discovered={String(d.discovered)}
                >
                  <StatusDot status={shown.dot} pulse={shown.pulse} />
                  <span className="bridge-row-name">{d.name}</span>
                  <span className="bridge-row-port">:{d.bridgePort}</span>
                  <span className="bridge-row-label">{shown.label}</span>
                </li>
              );
            })}
          </ul>
        </SettingsSection>
      )}

      <Modal
        open={confirm !== null}
        onOpenChange={(open) => {
          if (!open) setConfirm(null);
        }}
        size="md"
        title={confirm ? `Restart ${confirm.name}'s Bridge?` : undefined}
        description={
          confirm ? `${confirm.name}'s Bridge is running. Restarting it briefly interrupts the live engine on :${confirm.port}.` : undefined
        }
        data-testid="restart-dialog"
      >
        <ModalFooter>
          <OutlineButton data-testid="restart-cancel" onClick={() => setConfirm(null)}>
            Cancel
          </OutlineButton>
          {/* Not drawn as the default: the focus, and so Enter, is on Cancel, which interrupts nothing. */}
          <OutlineButton data-testid="restart-confirm" onClick={() => confirm && void restart(confirm)}>
            Restart
          </OutlineButton>
        </ModalFooter>
      </Modal>
    </TabStack>
  );
}
