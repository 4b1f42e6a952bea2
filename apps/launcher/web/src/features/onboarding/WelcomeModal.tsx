import { useEffect, useRef } from "react";
import { Button, Kbd, Modal, ModalFooter } from "@corvane/design-system";
import "./onboarding.css";

export interface WelcomeShortcut {
  label: string;
  shortcut: string;
}

export interface WelcomeModalProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  eyebrow?: string;
  title: string;
  description: string;
  firstRunSteps?: readonly string[];
  shortcuts?: readonly WelcomeShortcut[];
  primaryLabel: string;
  onPrimary: () => void;
  secondaryLabel?: string;
  onSecondary?: () => void;
}

// Copy, paste, cut, select all, undo and redo keep working while the welcome is up.
const EDITING_KEYS = /^[cvxazy]$/i;

/** Stops Command/Control chords at the document so no launcher shortcut fires behind a dialog. */
export function swallowAppShortcut(event: KeyboardEvent): void {
  if (!(event.metaKey || event.ctrlKey)) return;
  if (EDITING_KEYS.test(event.key)) return;
  event.stopPropagation();
}

export function WelcomeModal({
  open,
  onOpenChange,
  eyebrow,
  title,
  description,
  firstRunSteps,
  shortcuts,
  primaryLabel,
  onPrimary,
  secondaryLabel = "Skip for now",
  onSecondary,
}: WelcomeModalProps) {
  const primary = useRef<HTMLButtonElement>(null);

  // Runs after the dialog's own focus step, so the primary button wins.
  useEffect(() => {
    if (open) primary.current?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    document.addEventListener("keydown", swallowAppShortcut);
    return () => document.removeEventListener("keydown", swallowAppShortcut);
  }, [open]);

  return (
    <Modal open={open} onOpenChange={onOpenChange} size="lg" title={<span className="ph-sr-only">{title}</span>} data-testid="welcome-modal" className="launcher-welcome">
      {eyebrow && <p className="launcher-welcome-eyebrow">{eyebrow}</p>}
      <p className="launcher-welcome-title" aria-hidden="true">
        {title}
      </p>
      <div className="launcher-welcome-intro">
        <p className="launcher-welcome-description">{description}</p>
        {firstRunSteps && firstRunSteps.length > 0 && (
          <section className="launcher-welcome-box" aria-label="Your first run">
            <h3>Your first run</h3>
            <ol>
              {firstRunSteps.map((step) => (
                <li key={step}>{step}</li>
              ))}
            </ol>
          </section>
        )}
      </div>
      {shortcuts && shortcuts.length > 0 && (
        <section className="launcher-welcome-box" aria-label="Keyboard shortcuts">
          <h3>Keyboard shortcuts</h3>
          <dl className="launcher-welcome-shortcuts">
            {shortcuts.map((s) => (
              <div key={s.label}>
                <dt>{s.label}</dt>
                <dd>
                  <Kbd shortcut={s.shortcut} />
                </dd>
              </div>
            ))}
          </dl>
        </section>
      )}
      <ModalFooter>
        <Button variant="ghost" onClick={onSecondary}>
          {secondaryLabel}
        </Button>
        <Button ref={primary} variant="primary" onClick={onPrimary}>
          {primaryLabel}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
