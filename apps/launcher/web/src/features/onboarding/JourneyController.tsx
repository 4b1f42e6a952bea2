import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { focusFallback, restoreFocus } from "@corvane/design-system";
import { CoachMark } from "./CoachMark";
import { EXIT_MS, MAX_JOURNEY_STEPS, readJourneyRecord, writeJourneyRecord } from "./journey";

export interface JourneyStep {
  id: string;
  anchorRef: RefObject<HTMLElement | null>;
  title: string;
  body: string;
}

export interface JourneyControllerProps {
  persistKey: string;
  steps: readonly JourneyStep[];
  run: boolean;
  forceResume?: boolean;
  onComplete?: () => void;
  onSkip?: () => void;
  onStepChange?: (index: number) => void;
}

/** Walks the coach marks in order and keeps the progress in the page store. */
export function JourneyController({ persistKey, steps, run, forceResume = false, onComplete, onSkip, onStepChange }: JourneyControllerProps) {
  const used = steps.slice(0, MAX_JOURNEY_STEPS);
  const count = used.length;
  const [current, setCurrent] = useState<number | null>(null);
  const exitTimer = useRef<number | undefined>(undefined);
  // Where the focus was before the tour took it, and whether the tour's end gives it back.
  const returnTo = useRef<HTMLElement | null>(null);
  const giveBack = useRef(false);

  useEffect(() => {
    window.clearTimeout(exitTimer.current);
    if (!(run || forceResume) || count === 0) {
      setCurrent(null);
      return;
    }
    const record = readJourneyRecord(persistKey);
    if (record && !forceResume && (record.status === "completed" || record.status === "dismissed")) {
      setCurrent(null);
      return;
    }
    const start = record && record.status !== "completed" ? record.step : 0;
    // A mark that is showing holds the focus already; otherwise note where it is.
    const active = document.activeElement;
    if (!active?.closest(".launcher-coach-mark")) returnTo.current = active instanceof HTMLElement ? active : null;
    setCurrent(Math.min(Math.max(start, 0), count - 1));
  }, [run, forceResume, persistKey, count]);

  useEffect(() => () => window.clearTimeout(exitTimer.current), []);

  const hideSoon = () => {
    window.clearTimeout(exitTimer.current);
    exitTimer.current = window.setTimeout(() => {
      giveBack.current = true;
      setCurrent(null);
    }, EXIT_MS);
  };

  // Done, skipped or dismissed: the focus the tour held goes back where it was.
  // One the user has put elsewhere meanwhile stays there.
  useEffect(() => {
    if (current !== null || !giveBack.current) return;
    giveBack.current = false;
    const active = document.activeElement;
    const held = !active || active === document.body || active === focusFallback() || !!active.closest(".launcher-coach-mark");
    if (held) restoreFocus(returnTo.current);
    returnTo.current = null;
  }, [current]);

  const next = useCallback(() => {
    if (current === null) return;
    if (current >= count - 1) {
      writeJourneyRecord(persistKey, { status: "completed", step: count });
      onComplete?.();
      hideSoon();
      return;
    }
    const index = current + 1;
    writeJourneyRecord(persistKey, { status: "in-progress", step: index });
    setCurrent(index);
    onStepChange?.(index);
  }, [current, count, persistKey, onComplete, onStepChange]);

  const skip = useCallback(() => {
    if (current === null) return;
    writeJourneyRecord(persistKey, { status: "dismissed", step: current });
    onSkip?.();
    hideSoon();
  }, [current, persistKey, onSkip]);

  if (current === null) return null;
  const step = used[current]!;
  return (
    <CoachMark
      key={step.id}
      anchorRef={step.anchorRef}
      title={step.title}
      body={step.body}
      step={current + 1}
      total={count}
      persistKey={persistKey}
      onNext={next}
      onDismiss={skip}
      nextLabel={current === count - 1 ? "Done" : "Next"}
    />
  );
}
