import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { useProductAccent } from "../accent";
import { cx } from "../cx";
import { focusableWithin, restoreFocus, trapTab } from "../focus";
import { isEscapeHandled, markEscapeHandled } from "../escape";

export type ModalSize = "sm" | "md" | "lg" | "xl";

export interface ModalProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title?: ReactNode;
  description?: ReactNode;
  size?: ModalSize;
  children?: ReactNode;
  className?: string;
  "data-testid"?: string;
  [data: `data-${string}`]: string | undefined;
}

function accentAround(): string | null {
  const active = document.activeElement;
  const near = active instanceof Element ? active.closest("[data-product-accent]") : null;
  const found = near ?? document.querySelector("[data-product-accent]");
  return found?.getAttribute("data-product-accent") ?? null;
}

export function Modal({ open, onOpenChange, title, description, size = "md", children, className, ...data }: ModalProps) {
  const provided = useProductAccent();
  const [accent, setAccent] = useState<string | null>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const returnFocus = useRef<HTMLElement | null>(null);
  const titleId = useId();
  const descriptionId = useId();

  // Read where the focus is before the dialog takes it.
  useLayoutEffect(() => {
    if (!open) return;
    returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  }, [open]);
  useLayoutEffect(() => {
    if (open) setAccent(provided ?? accentAround());
  }, [open, provided]);

  useEffect(() => {
    if (!open) return;
    const panel = panelRef.current;
    if (panel) (focusableWithin(panel).find((el) => !el.classList.contains("ph-modal-close")) ?? panel).focus();
    // Closing hands the focus back to the control that opened the dialog.
    return () => restoreFocus(returnFocus.current);
  }, [open]);

  // Keys pressed while the focus is outside the dialog (the user clicked beside a
  // control, or the page took it) still belong to it: Escape asks to close, Tab
  // goes back in. Only the topmost dialog listens; inside it, its own handler runs.
  const onOpenChangeRef = useRef(onOpenChange);
  onOpenChangeRef.current = onOpenChange;
  useEffect(() => {
    if (!open) return;
    const onKeyDown = (e: KeyboardEvent) => {
      const panel = panelRef.current;
      if (!panel || (e.target instanceof Node && panel.contains(e.target))) return;
      const dialogs = document.querySelectorAll('[role="dialog"][aria-modal="true"]');
      if (dialogs[dialogs.length - 1] !== panel) return;
      if (e.key === "Escape" && !isEscapeHandled(e)) {
        markEscapeHandled(e);
        e.stopPropagation();
        onOpenChangeRef.current(false);
      } else if (e.key === "Tab") {
        trapTab(e, panel);
      }
    };
    document.addEventListener("keydown", onKeyDown, true);
    return () => document.removeEventListener("keydown", onKeyDown, true);
  }, [open]);

  // The control holding the focus always shows it, however it got there. The
  // browser marks a focus given by script after a mouse click (the dialog opening
  // on its first control, a dialog moving on to its next step) as not
  // keyboard-made, so :focus-visible alone would draw no ring where Enter acts.
  // Only a control the pointer itself focused goes without one, as elsewhere.
  const pointedAt = useRef<EventTarget | null>(null);

  if (!open) return null;
  const close = () => onOpenChange(false);
  return createPortal(
    <div className="ph-modal-layer" data-product-accent={accent ?? undefined}>
      <div className="ph-modal-scrim" data-testid="modal-scrim" onMouseDown={close} />
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title ? titleId : undefined}
        aria-describedby={description ? descriptionId : undefined}
        tabIndex={-1}
        className={cx("ph-modal", className)}
        data-size={size}
        onPointerDownCapture={(e) => {
          pointedAt.current = e.target;
        }}
        onFocus={(e) => {
          const pointed = pointedAt.current;
          pointedAt.current = null;
          if (e.target === e.currentTarget) return;
          if (pointed instanceof Node && e.target.contains(pointed)) e.target.removeAttribute("data-focus-ring");
          else e.target.setAttribute("data-focus-ring", "true");
        }}
        onBlur={(e) => {
          if (e.target !== e.currentTarget) e.target.removeAttribute("data-focus-ring");
        }}
        onKeyDown={(e) => {
          pointedAt.current = null;
          if (e.key === "Escape") {
            // Marked so that a page listening for Escape does not also go back.
            markEscapeHandled(e);
            e.stopPropagation();
            close();
            return;
          }
          if (panelRef.current) trapTab(e, panelRef.current);
        }}
        {...data}
      >
        {(title || description) && (
          <div className="ph-modal-head">
            {title && (
              <h2 id={titleId} className="ph-modal-title">
                {title}
              </h2>
            )}
            {description && (
              <p id={descriptionId} className="ph-modal-description">
                {description}
              </p>
            )}
          </div>
        )}
        <button type="button" className="ph-modal-close" onClick={close}>
          <X size={16} aria-hidden />
          <span className="ph-sr-only">Close</span>
        </button>
        <div className="ph-modal-body">{children}</div>
      </div>
    </div>,
    document.body,
  );
}

export function ModalFooter({ className, ...rest }: React.HTMLAttributes<HTMLDivElement>) {
  return <div className={cx("ph-modal-footer", className)} {...rest} />;
}
