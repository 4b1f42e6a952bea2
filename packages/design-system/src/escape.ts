// One rule for Escape across overlays: whoever acts on an Escape marks it with
// preventDefault, and every other Escape listener (a page that goes back, the
// coach tour) first asks `isEscapeHandled` and leaves a marked key alone. The
// mark survives stopPropagation, so listeners in the capture phase see it too
// once the overlay's own handler has run.

type KeyEventLike = Pick<KeyboardEvent, "key" | "defaultPrevented" | "preventDefault">;

/** Marks an Escape this overlay acted on. */
export function markEscapeHandled(event: KeyEventLike): void {
  event.preventDefault();
}

/** True when the key is Escape and an overlay has already acted on it. */
export function isEscapeHandled(event: Pick<KeyboardEvent, "key" | "defaultPrevented">): boolean {
  return event.key === "Escape" && event.defaultPrevented;
}

/** True for an Escape no overlay has taken: the one a page may act on. */
export function isUnhandledEscape(event: Pick<KeyboardEvent, "key" | "defaultPrevented">): boolean {
  return event.key === "Escape" && !event.defaultPrevented;
}
