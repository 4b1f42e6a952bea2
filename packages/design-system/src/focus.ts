const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

export function focusableWithin(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.hasAttribute("inert") && el.getAttribute("aria-hidden") !== "true",
  );
}

/** Keeps Tab and Shift+Tab cycling inside `root`. Returns true when it moved the focus. */
export function trapTab(event: KeyboardEvent | React.KeyboardEvent, root: HTMLElement): boolean {
  if (event.key !== "Tab") return false;
  const items = focusableWithin(root);
  if (items.length === 0) {
    event.preventDefault();
    root.focus();
    return true;
  }
  const first = items[0]!;
  const last = items[items.length - 1]!;
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && root.contains(active);
  if (event.shiftKey && (active === first || !inside)) {
    event.preventDefault();
    last.focus();
    return true;
  }
  if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
    return true;
  }
  return false;
}

/**
 * An element that can hold the focus now: in the document, not disabled, not
 * inside an inert or hidden part, and rendered (a page kept mounted but hidden
 * while the next one loads is not).
 */
export function canHoldFocus(el: Element | null | undefined): boolean {
  return (
    el instanceof HTMLElement &&
    el.isConnected &&
    el !== document.body &&
    !el.matches(":disabled") &&
    el.closest("[inert], [hidden]") === null &&
    (typeof el.checkVisibility !== "function" || el.checkVisibility())
  );
}

/** Nothing holds the focus: the document body has it (or no element does). */
function focusIsLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body;
}

/**
 * Where the focus goes when the element that held it is gone: the topmost open
 * modal dialog, else the page's main region.
 */
export function focusFallback(): HTMLElement | null {
  const dialogs = document.querySelectorAll<HTMLElement>('[role="dialog"][aria-modal="true"]');
  const top = dialogs[dialogs.length - 1];
  if (top) return top;
  return document.getElementById("main-content");
}

function focusQuietly(el: HTMLElement | null): void {
  el?.focus({ preventScroll: true });
}

/**
 * Gives the focus back to `target`, the control that opened an overlay. A
 * control that is disabled for the moment (its action is running) gets it once
 * it is enabled again, the fallback holding it meanwhile; a control that is
 * gone leaves the focus on the fallback, never on the document body.
 */
export function restoreFocus(target: HTMLElement | null): void {
  if (target && target.isConnected && target !== document.body) {
    if (canHoldFocus(target)) {
      target.focus();
      if (document.activeElement === target) return;
    } else if (target.matches(":disabled")) {
      focusQuietly(focusFallback());
      const holder = document.activeElement;
      const watch = new MutationObserver(() => {
        if (!target.isConnected) return watch.disconnect();
        if (!canHoldFocus(target)) return;
        watch.disconnect();
        // Only if the user has not moved on meanwhile.
        if (focusIsLost() || document.activeElement === holder) target.focus();
      });
      watch.observe(target, { attributes: true, attributeFilter: ["disabled"] });
      return;
    }
  }
  focusQuietly(focusFallback());
}

/**
 * Keeps keyboard users on the page: when the focused element is removed,
 * disabled or hidden (a screen replaced, a button that starts its action), the
 * focus would fall to the document body, where Escape and Tab no longer reach
 * the open dialog. It goes to `focusFallback()` instead. A focus the user put
 * nowhere on purpose (a click on blank space) stays where it is.
 */
export function keepFocusOnPage(root: HTMLElement = document.body): () => void {
  let last: HTMLElement | null = null;
  const onFocusIn = (e: FocusEvent) => {
    if (e.target instanceof HTMLElement) last = e.target;
  };
  // The focus fell to the page: on purpose when the element it left can still
  // hold it (the user clicked blank space), else because that element went away.
  const check = () => {
    if (!focusIsLost() || last === null) return;
    const gone = !canHoldFocus(last);
    last = null;
    if (gone) focusQuietly(focusFallback());
  };
  // An element hidden or disabled under the focus loses it with a focusout; one
  // that is removed may lose it without one (the mutation below then tells).
  const onFocusOut = () => queueMicrotask(check);
  const watch = new MutationObserver(check);
  watch.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled", "hidden", "inert"] });
  document.addEventListener("focusin", onFocusIn);
  document.addEventListener("focusout", onFocusOut);
  return () => {
    watch.disconnect();
    document.removeEventListener("focusin", onFocusIn);
    document.removeEventListener("focusout", onFocusOut);
  };
}
