import { useEffect, useRef, useState, type ReactNode } from "react";
import { CircleCheck } from "lucide-react";
import { installedVersionOf, useInstalledVersions, type Product, type UpdateChannel } from "@corvane/app-runtime";
import { Button, Modal, ModalFooter } from "@corvane/design-system";
import { getChannel } from "../releases";
import { ReleaseNotesText } from "../whats-new";
import { runUpdates } from "./install-product";
import type { InstallFunction, UpdateQueueItem, UpdateResult } from "./pipeline";
import { useCancelShown } from "./cancel-shown";
import { StageProgress } from "./StageView";
import { FAILURE_TITLE, failureDetail, type InstallStage } from "./stages";
import "./install.css";

/** Whether closing the queue at this stage of its current product cancels it: that product's installer has not started. */
export function stopsQueue(stage: InstallStage): boolean {
  return stage.kind !== "install" && stage.kind !== "launch" && stage.kind !== "done";
}

export type UpdatePhase =
  | { kind: "idle" }
  | { kind: "confirm-restart" }
  | { kind: "running"; position: number; total: number; item: UpdateQueueItem<Product>; stage: InstallStage }
  | { kind: "done"; results: UpdateResult[]; deferred: string[] };

export interface UpdateDialogProps {
  queue: readonly Product[] | null;
  /** Latest version per product key, where known. */
  versions: Readonly<Record<string, string>>;
  /** Keys of the products running now: they close, update and reopen. */
  running: ReadonlySet<string>;
  /** Release notes of the offered version per product key. */
  releaseNotes: Readonly<Record<string, string>>;
  onOpenChange: (open: boolean) => void;
  onUpdated?: () => void;
  /** The pipeline and the stored channel; the page's own unless a test gives others. */
  install?: InstallFunction;
  channelOf?: (key: string) => UpdateChannel;
}

export function updateTitle(queue: readonly Product[], versions: Readonly<Record<string, string>>, phase: UpdatePhase): string {
  if (phase.kind === "done") return "Update summary";
  if (queue.length > 1) return "Update all";
  const only = queue[0];
  if (!only) return "Update all";
  const version = versions[only.key];
  return version ? `Update ${only.name} to ${version}` : `Update ${only.name}`;
}

/** The lines of the summary after a queue has run; products by their names, the deferred ones as given. */
export function summaryLines(results: readonly UpdateResult[], deferred: readonly string[]): { kind: "updated" | "failed" | "deferred" | "nothing"; text: string }[] {
  const lines: { kind: "updated" | "failed" | "deferred" | "nothing"; text: string }[] = [];
  const updated = results.filter((r) => r.outcome === "updated").map((r) => r.name);
  const failed = results.filter((r) => r.outcome === "failed");
  if (updated.length) lines.push({ kind: "updated", text: `Updated ${updated.join(", ")}` });
  for (const r of failed) {
    const title = r.stage.kind === "failed" ? FAILURE_TITLE[r.stage.failure] : "Failed";
    lines.push({ kind: "failed", text: `${title} — ${r.name}` });
  }
  if (deferred.length) lines.push({ kind: "deferred", text: `Deferred ${deferred.join(", ")} — will re-surface on the next check.` });
  if (!lines.length) lines.push({ kind: "nothing", text: "Nothing to update." });
  return lines;
}

export function restartNotice(names: readonly string[]): string {
  return names.length === 1
    ? `${names[0]} is open. It will close, update, and reopen.`
    : `${names.join(", ")} are open. They will close, update, and reopen.`;
}

function ReleaseNotesSection({ product, version, notes }: { product: Product; version?: string; notes?: string }) {
  if (!notes || !notes.trim()) return null;
  const heading = `What's new in ${product.name}${version ? ` ${version}` : ""}`;
  return (
    <section className="launcher-release-notes" data-testid={`update-notes-${product.key}`} aria-label={heading}>
      <h3>{heading}</h3>
      <div className="launcher-release-notes-box" tabIndex={0}>
        <ReleaseNotesText notes={notes} />
      </div>
    </section>
  );
}

// The shared Modal knows only "dialog"; the restart question is an alert dialog.
const ALERT_DIALOG = { role: "alertdialog" } as unknown as Record<`data-${string}`, string>;

/**
 * Runs a queue of updates one after another. Running products are asked about
 * first. Closing while the button reads "Cancel" cancels the queue (a product's
 * installer is asked for only once "Close" is on screen): that product and the
 * ones after it are not updated. Closing later does not stop the queue; it forgets it, so the same
 * products can be queued again (they join a run that is still going).
 */
export function UpdateDialog({
  queue,
  versions,
  running,
  releaseNotes,
  onOpenChange,
  onUpdated,
  install,
  channelOf = getChannel,
}: UpdateDialogProps) {
  const [phase, setPhase] = useState<UpdatePhase>({ kind: "idle" });
  const lastKeys = useRef<string | null>(null);
  const snapshot = useRef<{ queue: readonly Product[]; running: ReadonlySet<string> }>({ queue: [], running: new Set() });
  const token = useRef<object | null>(null);
  const stop = useRef<AbortController | null>(null);
  const latest = useRef<InstallStage | null>(null);
  const deferRef = useRef<HTMLButtonElement>(null);
  const doneRef = useRef<HTMLButtonElement>(null);
  const updated = useRef(onUpdated);
  const installed = useInstalledVersions();
  const showsCancel = !!queue && phase.kind === "running" && stopsQueue(phase.stage);
  const cancelShown = useCancelShown(showsCancel);
  useEffect(() => {
    updated.current = onUpdated;
  }, [onUpdated]);

  const start = (includeRunning: boolean) => {
    const { queue: queued, running: wasRunning } = snapshot.current;
    const deferred: string[] = [];
    const items: UpdateQueueItem<Product>[] = [];
    for (const product of queued) {
      const isRunning = wasRunning.has(product.key);
      if (isRunning && !includeRunning) deferred.push(product.key);
      else items.push({ product, channel: channelOf(product.key), launchOnDone: isRunning });
    }
    const mine = {};
    token.current = mine;
    const cancel = new AbortController();
    stop.current = cancel;
    const first = items[0];
    if (!first) {
      setPhase({ kind: "done", results: [], deferred });
      updated.current?.();
      return;
    }
    latest.current = { kind: "discover" };
    setPhase({ kind: "running", position: 0, total: items.length, item: first, stage: { kind: "discover" } });
    void runUpdates(items, {
      install,
      signal: cancel.signal,
      onStage: (position, item, stage) => {
        if (token.current !== mine) return;
        latest.current = stage;
        setPhase({ kind: "running", position, total: items.length, item, stage });
        // The product's installer waits until this dialog no longer offers "Cancel".
        return stopsQueue(stage) ? undefined : cancelShown.whenCloseShown();
      },
    }).then((results) => {
      if (token.current === mine) setPhase({ kind: "done", results, deferred });
      // A cancelled queue changed nothing unless a product was updated before it.
      if (!cancel.signal.aborted || results.some((r) => r.outcome === "updated")) updated.current?.();
    });
  };

  const keys = queue ? queue.map((p) => p.key).join(",") : null;
  useEffect(() => {
    if (!queue) {
      // Forget the queue: the same products queued again start again.
      lastKeys.current = null;
      token.current = null;
      setPhase({ kind: "idle" });
      return;
    }
    if (keys === lastKeys.current) return;
    lastKeys.current = keys;
    snapshot.current = { queue, running: new Set(running) };
    if (queue.some((p) => running.has(p.key))) setPhase({ kind: "confirm-restart" });
    else start(false);
    // a new queue is a new list of keys, not a new array
  }, [keys]);

  // The question that closes running products opens on the choice that leaves them
  // alone; the summary on Done, so Enter closes it.
  useEffect(() => {
    if (phase.kind === "confirm-restart") deferRef.current?.focus();
    else if (phase.kind === "done") doneRef.current?.focus();
  }, [phase.kind]);

  if (!queue) return null;
  const openChange = (open: boolean) => {
    const running = phase.kind === "running";
    if (!open && running && (cancelShown.closeCancels() || (latest.current && stopsQueue(latest.current)))) stop.current?.abort();
    onOpenChange(open);
  };
  const close = () => openChange(false);
  const title = updateTitle(queue, versions, phase);
  let body: ReactNode = null;
  let footer: ReactNode = null;

  if (phase.kind === "confirm-restart") {
    const { queue: queued, running: wasRunning } = snapshot.current;
    const open = queued.filter((p) => wasRunning.has(p.key));
    const others = queued.length > open.length;
    body = (
      <div className="launcher-update-body" data-testid="update-confirm">
        <p>{restartNotice(open.map((p) => p.name))}</p>
        <ul className="launcher-update-running-list">
          {open.map((p) => (
            // What is open now: the version installed, not the one about to be.
            <li key={p.key}>{`${p.name} ${installedVersionOf(p, installed)}`}</li>
          ))}
        </ul>
        {open.map((p) => (
          <ReleaseNotesSection key={p.key} product={p} version={versions[p.key]} notes={releaseNotes[p.key]} />
        ))}
      </div>
    );
    footer = (
      <>
        <Button variant="secondary" onClick={() => start(true)} data-testid="update-confirm-restart">
          Restart &amp; update
        </Button>
        {/* The focused default is the one drawn as the default: Enter does what the filled button says. */}
        <Button ref={deferRef} onClick={() => start(false)} data-testid="update-defer">
          {others ? "Update the others only" : "Update later"}
        </Button>
      </>
    );
  } else if (phase.kind === "running") {
    const { item, stage, position, total } = phase;
    const failed = stage.kind === "failed" ? stage : null;
    body = (
      <div className="launcher-update-body" data-testid="update-running" data-position={position} data-product={item.product.key}>
        <p className="launcher-update-heading">
          {`Updating ${item.product.name}${total > 1 ? ` (${position + 1} of ${total})` : ""}`}
        </p>
        <StageProgress stage={stage} />
        {failed && (
          <p className="launcher-update-item-failure" role="alert">
            {`${FAILURE_TITLE[failed.failure]} — ${failureDetail(failed)}`}
          </p>
        )}
        <ReleaseNotesSection product={item.product} version={versions[item.product.key]} notes={releaseNotes[item.product.key]} />
      </div>
    );
    footer = (
      <Button variant="secondary" onClick={close} data-testid="update-close">
        {showsCancel ? "Cancel" : "Close"}
      </Button>
    );
  } else if (phase.kind === "done") {
    body = (
      <div className="launcher-update-body" data-testid="update-summary">
        {summaryLines(phase.results, phase.deferred.map((key) => snapshot.current.queue.find((p) => p.key === key)?.name ?? key)).map((line, i) => (
          <p key={i} className={`launcher-update-${line.kind === "updated" ? "success" : line.kind === "failed" ? "failed-line" : "deferred"}`} data-line={line.kind}>
            {line.kind === "updated" && <CircleCheck size={18} aria-hidden />}
            {line.text}
          </p>
        ))}
      </div>
    );
    footer = (
      <Button ref={doneRef} onClick={close} data-testid="update-done">
        Done
      </Button>
    );
  }

  return (
    <Modal
      open
      onOpenChange={openChange}
      size="lg"
      title={title}
      data-testid="update-dialog"
      data-phase={phase.kind}
      {...(phase.kind === "confirm-restart" ? ALERT_DIALOG : {})}
    >
      {body}
      {footer && <ModalFooter>{footer}</ModalFooter>}
    </Modal>
  );
}
