// What the user last saw of a run dialog's "Cancel"/"Close" button. A press
// counts as Cancel when the button read "Cancel" on screen as it began, even
// if the page has moved on since and not painted it yet; and the run is told
// when "Close" is on screen, so that it asks for the installer only then.
import { useEffect, useLayoutEffect, useReducer, useRef } from "react";

/**
 * Resolves once a frame painted after now has been on screen: the second
 * animation frame from now runs after the first one was painted. A hidden page
 * paints nothing and takes no press, so it resolves at once there.
 */
export function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof document !== "undefined" && document.visibilityState === "hidden") return resolve();
    if (typeof requestAnimationFrame !== "function") {
      setTimeout(resolve, 0);
      return;
    }
    const hidden = () => {
      if (document.visibilityState === "hidden") done();
    };
    const done = () => {
      document.removeEventListener("visibilitychange", hidden);
      resolve();
    };
    document.addEventListener("visibilitychange", hidden);
    requestAnimationFrame(() => requestAnimationFrame(done));
  });
}

export interface CancelShown {
  /** Whether closing now is a Cancel: "Cancel" is on screen or about to be, or the press ending now began on it. */
  closeCancels(): boolean;
  /** Resolves once the dialog no longer offers "Cancel" on screen and no press that began on it is under way. */
  whenCloseShown(): Promise<void>;
}

/** `showsCancel`: whether this render's button reads "Cancel". */
export function useCancelShown(showsCancel: boolean): CancelShown {
  const state = useRef({ onScreen: showsCancel, pressing: false, commits: 0 });
  const waiters = useRef<Array<() => void>>([]);
  const [, rerender] = useReducer((n: number) => n + 1, 0);

  const settle = () => {
    const s = state.current;
    if (s.onScreen || s.pressing) return;
    for (const resolve of waiters.current.splice(0)) resolve();
  };

  // Every commit: "Cancel" counts from the moment it is in the page; "Close"
  // only once it has been painted.
  useLayoutEffect(() => {
    const s = state.current;
    const commit = ++s.commits;
    if (showsCancel) {
      s.onScreen = true;
      return;
    }
    void afterPaint().then(() => {
      if (s.commits !== commit) return; // a later commit answers for the screen
      s.onScreen = false;
      settle();
    });
  });

  // A press (pointer, or the Space key that clicks on release) that began while
  // "Cancel" was on screen holds the run until it ends, after its click.
  useEffect(() => {
    const s = state.current;
    const begin = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== " ") return;
      if (s.onScreen) s.pressing = true;
    };
    const end = () => {
      if (!s.pressing) return;
      setTimeout(() => {
        s.pressing = false;
        settle();
      }, 0);
    };
    const opts = { capture: true } as const;
    window.addEventListener("pointerdown", begin, opts);
    window.addEventListener("keydown", begin, opts);
    window.addEventListener("pointerup", end, opts);
    window.addEventListener("pointercancel", end, opts);
    window.addEventListener("keyup", end, opts);
    window.addEventListener("blur", end);
    return () => {
      window.removeEventListener("pointerdown", begin, opts);
      window.removeEventListener("keydown", begin, opts);
      window.removeEventListener("pointerup", end, opts);
      window.removeEventListener("pointercancel", end, opts);
      window.removeEventListener("keyup", end, opts);
      window.removeEventListener("blur", end);
      // A dialog that is gone holds no run.
      for (const resolve of waiters.current.splice(0)) resolve();
    };
  }, []);

  const closeCancels = () => state.current.onScreen || state.current.pressing;
  const whenCloseShown = () =>
    new Promise<void>((resolve) => {
      waiters.current.push(resolve);
      // A commit of its own, so that what is on screen gets answered for.
      rerender();
    });
  return { closeCancels, whenCloseShown };
}
