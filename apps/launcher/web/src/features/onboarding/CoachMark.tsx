import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";
import { Button, isUnhandledEscape, markEscapeHandled } from "@corvane/design-system";
import { EXIT_MS } from "./journey";
import "./onboarding.css";

export interface CoachMarkProps {
  anchorRef: RefObject<HTMLElement | null>;
  title: string;
  body: string;
  step: number;
  total: number;
  persistKey: string;
  onNext: () => void;
  onDismiss: () => void;
  nextLabel: string;
  dismissLabel?: string;
}

const GAP = 8;
/** Below this much room under the anchor, the mark goes above it. */
const MIN_ROOM_BELOW = 80;
const WIDTH = 280;

interface Placement {
  top: number;
  left: number;
  side: "below" | "above" | "inside";
}

/**
 * Where the mark goes: under the anchor, or over it when less than 80 px remain
 * below. A mark taller than the room below also goes over the anchor (else its
 * buttons would sit outside the window), and one that fits on neither side is
 * kept inside the window.
 */
export function placeCoachMark(anchor: DOMRect, viewport: { width: number; height: number }, markHeight = 0): Placement {
  const left = Math.max(GAP, Math.min(anchor.left, viewport.width - WIDTH - GAP));
  const roomBelow = viewport.height - anchor.bottom;
  if (roomBelow >= MIN_ROOM_BELOW && anchor.bottom + GAP + markHeight <= viewport.height) {
    return { top: anchor.bottom + GAP, left, side: "below" };
  }
  const above = anchor.top - GAP - markHeight;
  if (above >= 0) return { top: above, left, side: "above" };
  return { top: Math.max(GAP, viewport.height - GAP - markHeight), left, side: "inside" };
}

/** One step of the tour, pointing at its anchor. */
export function CoachMark({ anchorRef, title, body, step, total, persistKey, onNext, onDismiss, nextLabel, dismissLabel = "Skip tour" }: CoachMarkProps) {
  const [mounted, setMounted] = useState(false);
  const [placement, setPlacement] = useState<Placement | null>(null);
  const [leaving, setLeaving] = useState(false);
  const [gone, setGone] = useState(false);
  const chosen = useRef(false);
  const markRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const bodyId = useId();

  const [accent, setAccent] = useState<string | null>(null);
  useEffect(() => {
    // Rendered at the end of the body, outside the frame: it takes the frame's accent along.
    setAccent(document.querySelector("[data-product-accent]")?.getAttribute("data-product-accent") ?? null);
    setMounted(true);
  }, []);

  const place = useCallback(() => {
    const el = anchorRef.current;
    if (!el || !el.isConnected) {
      setPlacement(null);
      return;
    }
    const next = placeCoachMark(
      el.getBoundingClientRect(),
      { width: window.innerWidth, height: window.innerHeight },
      markRef.current?.offsetHeight ?? 0,
    );
    setPlacement((prev) => (prev && prev.top === next.top && prev.left === next.left && prev.side === next.side ? prev : next));
  }, [anchorRef]);

  useLayoutEffect(() => {
    if (!mounted) return;
    place();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(place) : null;
    if (anchorRef.current) observer?.observe(anchorRef.current);
    observer?.observe(document.body);
    if (markRef.current) observer?.observe(markRef.current);
    window.addEventListener("scroll", place, true);
    window.addEventListener("resize", place);
    return () => {
      observer?.disconnect();
      window.removeEventListener("scroll", place, true);
      window.removeEventListener("resize", place);
    };
  }, [mounted, place, anchorRef]);

  // The anchor is outlined while the mark points at it.
  const shown = placement !== null && !gone;
  useEffect(() => {
    const el = anchorRef.current;
    if (!shown || !el) return;
    const { outline, outlineOffset } = el.style;
    el.style.outline = "2px solid var(--shell-accent-current)";
    el.style.outlineOffset = "2px";
    el.setAttribute("data-coach-anchor", "true");
    return () => {
      el.style.outline = outline;
      el.style.outlineOffset = outlineOffset;
      el.removeAttribute("data-coach-anchor");
    };
  }, [shown, anchorRef]);

  // The keyboard goes with the tour: once the mark shows, the focus is in it (on
  // its Next), unless a modal dialog holds the focus now.
  const nextRef = useRef<HTMLButtonElement>(null);
  const focused = useRef(false);
  useEffect(() => {
    if (!shown || focused.current) return;
    focused.current = true;
    if (document.querySelector('[role="dialog"][aria-modal="true"]')) return;
    nextRef.current?.focus({ preventScroll: true });
  }, [shown]);

  // A choice is taken once; the mark then fades out and goes.
  const choose = useCallback((action: () => void) => {
    if (chosen.current) return;
    chosen.current = true;
    setLeaving(true);
    action();
  }, []);

  useEffect(() => {
    if (!leaving) return;
    const timer = window.setTimeout(() => setGone(true), EXIT_MS);
    return () => window.clearTimeout(timer);
  }, [leaving]);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (!isUnhandledEscape(e) || chosen.current) return;
      markEscapeHandled(e);
      choose(onDismiss);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [choose, onDismiss]);

  if (!mounted || gone) return null;
  return createPortal(
    <div
      ref={markRef}
      role="dialog"
      aria-labelledby={titleId}
      aria-describedby={bodyId}
      className="launcher-coach-mark"
      data-testid="coach-mark"
      data-journey={persistKey}
      data-product-accent={accent ?? undefined}
      data-step={step}
      data-side={placement?.side}
      data-state={leaving ? "closing" : "open"}
      style={{
        top: placement?.top ?? 0,
        left: placement?.left ?? 0,
        visibility: placement ? "visible" : "hidden",
      }}
    >
      <h2 id={titleId} className="launcher-coach-title">
        {title}
      </h2>
      <p id={bodyId} className="launcher-coach-body">
        {body}
      </p>
      <div className="launcher-coach-foot">
        <Button variant="ghost" size="sm" onClick={() => choose(onDismiss)}>
          {dismissLabel}
        </Button>
        <span className="launcher-coach-count" data-testid="coach-step-count">
          {step} / {total}
        </span>
        <Button ref={nextRef} variant="primary" size="sm" onClick={() => choose(onNext)}>
          {nextLabel}
        </Button>
      </div>
    </div>,
    document.body,
  );
}
