import { useEffect, useRef, useState } from "react";
import { CircleCheck, TriangleAlert } from "lucide-react";
import type { Product } from "@corvane/app-runtime";
import { Button, Modal, ModalFooter } from "@corvane/design-system";
import { installProduct } from "./install-product";
import type { InstallFunction } from "./pipeline";
import { useCancelShown } from "./cancel-shown";
import { StageProgress } from "./StageView";
import { FAILURE_TITLE, failureDetail, isCancellable, isRetryable, type InstallStage } from "./stages";
import "./install.css";

export interface InstallDialogProps {
  product: Product | null;
  onOpenChange: (open: boolean) => void;
  onInstalled?: () => void;
  /** The pipeline; the page's own unless a test gives another. */
  install?: InstallFunction;
}

/** How long a retry shows its busy state at the least. */
export const RETRY_BUSY_MS = 500;

/**
 * Resolves once a busy state set now has been on screen: two frames painted
 * (the first with it) and at least `RETRY_BUSY_MS`, long enough to be seen.
 */
function afterBusyShown(): Promise<void> {
  const frames = new Promise<void>((resolve) => {
    if (typeof requestAnimationFrame !== "function") resolve();
    else requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });
  const time = new Promise<void>((resolve) => setTimeout(resolve, RETRY_BUSY_MS));
  return Promise.all([frames, time]).then(() => undefined);
}

/**
 * Installs the given product from the stable channel and shows its stages.
 * Closing while the button reads "Cancel" cancels the run: the installer is
 * asked for only once "Close" is on screen. Closing later does not stop it: it
 * still opens the product and reports the install.
 */
export function InstallDialog({ product, onOpenChange, onInstalled, install = installProduct }: InstallDialogProps) {
  const [stage, setStage] = useState<InstallStage>({ kind: "discover" });
  const [retrying, setRetrying] = useState(false);
  // The run shown: its key, whose stages count, its cancel, and its latest stage
  // (which a held retry has not shown yet).
  const current = useRef<{ key: string; token: object; stop: AbortController; latest: InstallStage } | null>(null);
  // A run's end, given to every caller that joined it, is reported once.
  const reported = useRef(new WeakSet<InstallStage>());
  const installed = useRef(onInstalled);
  const done = stage.kind === "done";
  const failed = stage.kind === "failed" ? stage : null;
  const showsCancel = !!product && !done && !failed && isCancellable(stage);
  const cancelShown = useCancelShown(showsCancel);
  useEffect(() => {
    installed.current = onInstalled;
  }, [onInstalled]);

  const start = (target: Product, retry = false) => {
    const token = {};
    const stop = new AbortController();
    const entry = { key: target.key, token, stop, latest: { kind: "discover" } as InstallStage };
    current.current = entry;
    // A retry keeps the failure on screen with Retry busy while the new run is
    // still finding its build, and at least until that has been seen: a run that
    // fails again at once would otherwise look like no retry at all.
    let held = retry;
    let seen = false;
    let latest: InstallStage = { kind: "discover" };
    const further = () => latest.kind !== "discover" && latest.kind !== "waiting";
    const reveal = () => {
      if (current.current?.token !== token) return;
      held = false;
      setRetrying(false);
      setStage(latest);
    };
    setRetrying(retry);
    if (retry) {
      void afterBusyShown().then(() => {
        seen = true;
        if (further()) reveal();
      });
    } else {
      setStage(latest);
    }
    const run = install(target, {
      signal: stop.signal,
      onStage: (s) => {
        if (current.current?.token !== token) return;
        latest = s;
        entry.latest = s;
        if (!held) setStage(s);
        else if (seen && further()) reveal();
        // The installer waits until this dialog no longer offers "Cancel".
        return isCancellable(s) ? undefined : cancelShown.whenCloseShown();
      },
    });
    // A reopened dialog joins the run in flight: report its end once.
    void run.then((final) => {
      if (final.kind !== "done" || reported.current.has(final)) return;
      reported.current.add(final);
      installed.current?.();
    });
  };

  const key = product?.key ?? null;
  useEffect(() => {
    if (!product) {
      current.current = null;
      setRetrying(false);
      setStage({ kind: "discover" });
      return;
    }
    if (current.current?.key !== product.key) start(product);
    // the run follows the product's key, not the row's identity
  }, [key]);

  if (!product) return null;
  // Closed while "Cancel" was on screen (or before the run's installer was asked
  // for), the run stops: nothing is started, opened or recorded, and the transfer ends.
  const openChange = (open: boolean) => {
    const run = current.current;
    if (!open && run && (cancelShown.closeCancels() || isCancellable(run.latest))) run.stop.abort();
    onOpenChange(open);
  };
  const close = () => openChange(false);

  return (
    <Modal
      open
      onOpenChange={openChange}
      size="lg"
      title={done ? `${product.name} installed` : `Install ${product.name}`}
      data-testid="install-dialog"
      data-stage={stage.kind}
    >
      <StageProgress stage={stage} />
      {done && (
        <p className="launcher-install-done" data-testid="install-done">
          <CircleCheck size={20} aria-hidden />
          {`${product.name} is installed and opening now.`}
        </p>
      )}
      {failed && (
        <div role="alert" className="launcher-failure-box launcher-install-failure" data-testid="install-failure" data-failure={failed.failure}>
          <TriangleAlert size={18} aria-hidden />
          <div>
            <p className="launcher-install-failure-title">{FAILURE_TITLE[failed.failure]}</p>
            <p className="launcher-install-failure-detail">{failureDetail(failed)}</p>
          </div>
        </div>
      )}
      <ModalFooter>
        {failed && isRetryable(failed.failure) && (
          <Button loading={retrying} onClick={() => start(product, true)} data-testid="install-retry">
            Retry
          </Button>
        )}
        <Button variant={done || failed ? "primary" : "secondary"} onClick={close} data-testid="install-close">
          {done ? "Done" : showsCancel ? "Cancel" : "Close"}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
