import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { ArrowDown, CircleStop, ExternalLink } from "lucide-react";
import {
  checkAllProducts,
  openProductUrl,
  PRODUCTS,
  useHealthPassed,
  useProductHealth,
  type HealthRecord,
  type InstallationState,
  type Product,
} from "@corvane/app-runtime";
import {
  Badge,
  Button,
  Card,
  EmptyState,
  SkeletonCard,
  StatusDot,
  ToolHeader,
  ToolScreen,
  ToolSection,
  type DotStatus,
} from "@corvane/design-system";
import {
  askableProducts,
  createBridgeClients,
  formatRunTime,
  handoffReadiness,
  journeyProgress,
  runStateInfo,
  runUrl,
  SEGMENT_DISPLAY,
  segmentOpenUrl,
  type BridgeClients,
  type JourneyRecord,
  type RunRow,
} from "./runs";
import { useJourneys, useRunPolling } from "./useActivity";
import { getCadence, getChannelMap, useProductUpdates } from "../releases";
import "./activity.css";

/** Update status per product key, as the releases feature reports it. */
export type UpdateStatuses = Partial<Record<string, { kind: string; latest?: string }>>;

export interface ActivityViewProps {
  /** The embedded assistant settings. */
  aiTab?: ReactNode;
  updates?: UpdateStatuses;
  installations?: Partial<Record<string, InstallationState>>;
  health?: HealthRecord;
  clients?: BridgeClients;
  openUrl?: (url: string) => Promise<unknown>;
}

const pageClients = createBridgeClients();

function healthDot(health: string | undefined): DotStatus {
  if (health === "healthy") return "healthy";
  if (health === "warning") return "degraded";
  if (health === "unreachable") return "down";
  return "unknown";
}

function catalogueName(product: string): string {
  return PRODUCTS.find((p) => p.key === product.toLowerCase())?.name ?? product;
}

/** The installation state of every catalogue product, checked once per visit. */
export function useInstallations(): Partial<Record<string, InstallationState>> {
  const [installations, setInstallations] = useState<Partial<Record<string, InstallationState>>>({});
  useEffect(() => {
    let live = true;
    void checkAllProducts(PRODUCTS.map((p) => p.bundleId)).then((byBundle) => {
      if (!live) return;
      const byKey: Partial<Record<string, InstallationState>> = {};
      for (const p of PRODUCTS) byKey[p.key] = byBundle[p.bundleId] ?? "unknown";
      setInstallations(byKey);
    });
    return () => {
      live = false;
    };
  }, []);
  return installations;
}

export function ActivityView(props: ActivityViewProps) {
  const polledHealth = useProductHealth();
  const passed = useHealthPassed();
  const health = props.health ?? polledHealth;
  // Which Bridges run is known once the health check has answered (or was given).
  const known = props.health !== undefined || passed;
  const clients = props.clients ?? pageClients;
  const openUrl = props.openUrl ?? openProductUrl;
  const checked = useInstallations();
  const installations = props.installations ?? checked;
  const [channels] = useState(() => getChannelMap());
  const [cadence] = useState(() => getCadence());
  const checkedUpdates = useProductUpdates(installations, channels, cadence);
  const updates: UpdateStatuses = props.updates ?? checkedUpdates;
  const runs = useRunPolling(health, clients, PRODUCTS, undefined, known);
  const { journeys, loading: journeysLoading } = useJourneys(health, clients, PRODUCTS, known);
  const [stopping, setStopping] = useState<string | null>(null);

  const readiness = (key: string) => handoffReadiness(installations[key], updates[key]?.kind);

  const offline = PRODUCTS.filter((p) => runs.status[p.key] === "offline").map((p) => p.name);
  const unreadable = PRODUCTS.filter((p) => runs.status[p.key] === "unreadable").map((p) => p.name);
  const offlineNote =
    offline.length > 0 || unreadable.length > 0 ? (
      <>
        {offline.length > 0 && (
          <p className="launcher-activity-offline ph-text-body ph-muted" data-testid="launcher-activity-offline-note">
            {`Offline: ${offline.join(", ")}`}
          </p>
        )}
        {unreadable.length > 0 && (
          <p className="launcher-activity-offline ph-text-body ph-muted" data-testid="launcher-activity-not-shown-note">
            {notShownNote(unreadable)}
          </p>
        )}
      </>
    ) : null;
  // A running Bridge whose journeys the page could not read is no missing Bridge.
  const running = askableProducts(health).map((p) => p.name);

  const open = useCallback(
    async (url: () => string) => {
      // An allow-list refusal throws here and opens nothing.
      await openUrl(url());
    },
    [openUrl],
  );

  const stop = async (row: RunRow) => {
    const port = PRODUCTS.find((p) => p.key === row.productKey)?.bridgePort;
    if (port == null) return;
    setStopping(row.runId);
    try {
      await clients.runs(port).stopRun(row.runId);
    } finally {
      setStopping(null);
    }
  };

  return (
    <ToolScreen data-testid="launcher-activity">
      <ToolHeader title="Activity" subtitle="Supervise agent runs across your Corvane products." />
      <div className="launcher-activity-body">
        <ToolSection title="Product Bridges">
          <div className="launcher-activity-fleet" data-testid="launcher-activity-fleet">
            {PRODUCTS.map((p) => (
              <FleetCard key={p.key} product={p} health={known ? health[p.key] : undefined} update={updates[p.key]} />
            ))}
          </div>
        </ToolSection>

        <ToolSection title="Agent runs">
          <div data-testid="launcher-activity-runs" className="launcher-activity-runs">
            {runs.loading && runs.rows.length === 0 ? (
              <>
                {offlineNote}
                <div data-testid="launcher-activity-runs-loading" aria-busy="true" className="launcher-activity-stack">
                  {[0, 1, 2].map((i) => (
                    <SkeletonCard key={i} lines={2} label="Loading agent runs" />
                  ))}
                </div>
              </>
            ) : runs.rows.length === 0 ? (
              <>
                <EmptyState
                  data-testid="launcher-activity-runs-empty"
                  title="No agent runs to supervise"
                  description="When you run an agent in Brisel, Drume, Sorrin, or Kessary, it appears here to supervise across products."
                />
                {offlineNote}
              </>
            ) : (
              <>
                <p className="ph-text-body">
                  {`${runs.rows.length} ${runs.rows.length === 1 ? "run" : "runs"} across your products`}
                  {runs.retentionLimit !== null ? ` · last ${runs.retentionLimit} per product` : ""}
                </p>
                {offlineNote}
                <div className="launcher-activity-stack">
                  {runs.rows.map((row) => (
                    <RunCard
                      key={`${row.productKey}:${row.runId}`}
                      row={row}
                      readiness={readiness(row.productKey)}
                      stopping={stopping === row.runId}
                      onOpen={() => void open(() => runUrl(row.productKey, row.runId)).catch(() => undefined)}
                      onStop={() => void stop(row)}
                    />
                  ))}
                </div>
              </>
            )}
          </div>
        </ToolSection>

        <ToolSection title="Cross-app journeys">
          <div data-testid="launcher-activity-journeys" className="launcher-activity-journeys">
            {journeysLoading && journeys === null ? (
              <SkeletonCard lines={3} label="Loading journeys" data-testid="launcher-activity-journeys-loading" />
            ) : journeys === null ? (
              <EmptyState
                data-testid="launcher-activity-journeys-unavailable"
                title="Journeys unavailable"
                description={
                  running.length > 0
                    ? `${namesList(running)} ${running.length === 1 ? "is" : "are"} running, but the journey catalog cannot be shown in this window.`
                    : "No product Bridge is reachable, so the journey catalog can't be read. Start a Corvane product and the staged journeys appear here."
                }
              />
            ) : journeys.length === 0 ? (
              <EmptyState
                data-testid="launcher-activity-journeys-empty"
                title="No cross-app journeys"
                description="This build ships no staged cross-app journeys."
              />
            ) : (
              journeys.map((j) => (
                <JourneyCard
                  key={j.id}
                  journey={j}
                  rows={runs.rows}
                  onOpen={(url) => void open(url).catch(() => undefined)}
                />
              ))
            )}
          </div>
        </ToolSection>

        <ToolSection title="AI providers & execution topology">
          <div data-testid="launcher-activity-ai">{props.aiTab}</div>
        </ToolSection>
      </div>
    </ToolScreen>
  );
}

/** "Kessary", "Kessary and Sorrin", "Kessary, Sorrin and Brisel". */
function namesList(names: readonly string[]): string {
  return names.length <= 1 ? (names[0] ?? "") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

/** The products whose Bridge runs but which this window may not read. */
function notShownNote(names: readonly string[]): string {
  const bridges = names.length === 1 ? `${names[0]}'s Bridge is` : `The Bridges of ${namesList(names)} are`;
  return `${bridges} running; ${names.length === 1 ? "its" : "their"} activity cannot be shown in this window.`;
}

function FleetCard({ product, health, update }: { product: Product; health?: string; update?: { kind: string; latest?: string } }) {
  return (
    <Card className="launcher-activity-fleet-item" data-testid="launcher-activity-fleet-item" data-product={product.key}>
      <StatusDot status={healthDot(health)} size="sm" />
      <span className="launcher-activity-fleet-name">{product.name}</span>
      {update?.kind === "update-available" && <Badge variant="warning" size="sm">{`Update ${update.latest ?? ""}`}</Badge>}
      {update?.kind === "not-installed" && <Badge variant="neutral" size="sm">Not installed</Badge>}
      {health === undefined ? (
        <Badge variant="neutral" size="sm">Checking…</Badge>
      ) : health !== "unreachable" ? (
        <Badge variant="success" size="sm">Reachable</Badge>
      ) : (
        <Badge variant="neutral" size="sm">Offline</Badge>
      )}
    </Card>
  );
}

interface RunCardProps {
  row: RunRow;
  readiness: string;
  stopping: boolean;
  onOpen(): void;
  onStop(): void;
}

function RunCard({ row, readiness, stopping, onOpen, onStop }: RunCardProps) {
  const info = runStateInfo(row.state);
  const name = catalogueName(row.productKey);
  const steps = `${row.stepCount} ${row.stepCount === 1 ? "step" : "steps"}`;
  return (
    <Card className="launcher-activity-run" data-testid="launcher-activity-run-row" data-run-state={info.label} data-product={row.productKey}>
      <div className="launcher-activity-run-head">
        <StatusDot status={info.dot} pulse={info.pulse} size="sm" />
        <span className="launcher-activity-run-product">{name}</span>
        <Badge variant={info.variant} size="sm" data-testid="launcher-activity-run-state">
          {info.label}
        </Badge>
      </div>
      <p className="ph-text-body ph-muted">
        {`Started ${formatRunTime(row.startedAt)} · ${steps}`}
        {row.completedAt ? ` · ended ${formatRunTime(row.completedAt)}` : ""}
      </p>
      {readiness === "not-installed" && (
        <p className="launcher-activity-warning ph-text-body" data-testid="launcher-activity-handoff-note">
          {`${name} isn't installed on this machine.`}
        </p>
      )}
      {readiness === "update-available" && (
        <p className="launcher-activity-warning ph-text-body" data-testid="launcher-activity-handoff-note">
          {`${name} has an update — install it before handing off.`}
        </p>
      )}
      <div className="launcher-activity-actions">
        <Button variant="secondary" size="sm" leftIcon={<ExternalLink size={14} aria-hidden />} onClick={onOpen} data-testid="launcher-activity-run-open">
          {`Open in ${name}`}
        </Button>
        {!info.terminal && (
          <Button variant="ghost" size="sm" leftIcon={<CircleStop size={14} aria-hidden />} loading={stopping} onClick={onStop} data-testid="launcher-activity-run-stop">
            Stop
          </Button>
        )}
      </div>
    </Card>
  );
}

function JourneyCard({ journey, rows, onOpen }: { journey: JourneyRecord; rows: RunRow[]; onOpen(url: () => string): void }) {
  const progress = useMemo(() => journeyProgress(journey, rows), [journey, rows]);
  const allNotStarted = progress.segments.every((s) => s === "not-started");
  const closing =
    (allNotStarted
      ? "No runs yet — start the first segment in its product. "
      : progress.nextPending === null
        ? "Every segment has a completed run. "
        : "") +
    "Crossings are human-staged: the launcher renders progress and deep-links; it never runs a segment or moves an artifact for you.";
  return (
    <Card className="launcher-activity-journey" data-testid="launcher-activity-journey" data-journey-id={journey.id}>
      <h3 className="launcher-activity-journey-title">{journey.title}</h3>
      <p className="ph-text-body ph-muted">{journey.summary}</p>
      <ol className="launcher-activity-segments" data-testid="launcher-activity-journey-segments">
        {journey.segments.map((segment, i) => {
          const p = progress.segments[i]!;
          const display = SEGMENT_DISPLAY[p];
          const key = segment.product.toLowerCase();
          const known = PRODUCTS.some((x) => x.key === key);
          const handoff = i > 0 ? journey.handoffs[i - 1] : undefined;
          return (
            <li key={`${i}:${segment.playbookId}`}>
              {i > 0 && (
                <p className="launcher-activity-handoff ph-text-body ph-muted" data-testid="launcher-activity-journey-handoff">
                  <ArrowDown size={14} aria-hidden />
                  {`Hands off a ${handoff?.artifactKind ?? ""} — you open it in ${catalogueName(segment.product)}; nothing crosses automatically.`}
                </p>
              )}
              <div className="launcher-activity-segment" data-testid="launcher-activity-journey-segment" data-progress={p}>
                <StatusDot status={display.dot} pulse={display.pulse} size="sm" />
                <span>{`${catalogueName(segment.product)} · ${segment.playbookTitle}`}</span>
                <Badge variant={display.variant} size="sm" data-testid="launcher-activity-journey-progress">
                  {display.label}
                </Badge>
                {progress.nextPending === i && known && (
                  <Button
                    variant="secondary"
                    size="sm"
                    data-testid="launcher-activity-journey-open"
                    onClick={() => onOpen(() => segmentOpenUrl(journey, i, key))}
                  >
                    {`Open in ${catalogueName(segment.product)}`}
                  </Button>
                )}
              </div>
            </li>
          );
        })}
      </ol>
      <p className="ph-text-body ph-muted">{closing}</p>
      <p className="ph-text-caption ph-subtle" data-testid="launcher-activity-journey-provenance">
        Progress is inferred from each product's recent runs — a supervision aid, not an execution record.
      </p>
    </Card>
  );
}
