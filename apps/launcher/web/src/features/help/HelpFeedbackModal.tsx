import { useEffect, useId, useRef, useState, type FormEvent, type MouseEvent } from "react";
import { openExternalUrl } from "@corvane/app-runtime";
import { Button, FIELD_FOCUS, Input, Modal, ModalFooter, Select, SelectItem, Toggle } from "@corvane/design-system";
import {
  feedbackMessageLongEnough,
  followableIssueUrl,
  HELP_FEEDBACK_MIN_MESSAGE_LENGTH,
  type FeedbackCategory,
  type FeedbackDiagnostics,
  type FeedbackResult,
  type FeedbackSubmission,
} from "./feedback";
import "./help.css";

export interface HelpFeedbackModalProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  diagnostics: FeedbackDiagnostics;
  onSubmit?: (submission: FeedbackSubmission) => Promise<FeedbackResult> | void;
}

type Status = "idle" | "submitting" | "success" | "error";

export const FEEDBACK_GENERIC_ERROR = "Could not submit feedback. Please try again.";

function isPromise(value: unknown): value is Promise<FeedbackResult> {
  return !!value && typeof (value as { then?: unknown }).then === "function";
}

export function HelpFeedbackModal({ open, onOpenChange, diagnostics, onSubmit }: HelpFeedbackModalProps) {
  const [category, setCategory] = useState<FeedbackCategory>("bug");
  const [message, setMessage] = useState("");
  const [email, setEmail] = useState("");
  const [includeScreenshot, setIncludeScreenshot] = useState(false);
  const [includeLogs, setIncludeLogs] = useState(false);
  const [status, setStatus] = useState<Status>("idle");
  const [error, setError] = useState("");
  // The last error cannot be mended by sending again: no button offers to.
  const [final, setFinal] = useState(false);
  const [issueUrl, setIssueUrl] = useState<string | undefined>(undefined);
  // "View your issue" that the core would not open: the address, to open by hand.
  const [openFailed, setOpenFailed] = useState(false);
  // Answers that arrive after the form was closed belong to nobody.
  const generation = useRef(0);
  const ids = { category: useId(), message: useId(), email: useId(), note: useId() };

  useEffect(() => {
    if (open) return;
    generation.current += 1;
    setCategory("bug");
    setMessage("");
    setEmail("");
    setIncludeScreenshot(false);
    setIncludeLogs(false);
    setStatus("idle");
    setError("");
    setFinal(false);
    setIssueUrl(undefined);
    setOpenFailed(false);
  }, [open]);

  const close = () => onOpenChange(false);
  const canSubmit = feedbackMessageLongEnough(message) && status !== "submitting" && !final;

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (!canSubmit) return;
    const trimmedEmail = email.trim();
    const submission: FeedbackSubmission = {
      category,
      message: message.trim(),
      ...(trimmedEmail ? { email: trimmedEmail } : {}),
      diagnostics,
      includeScreenshot,
      includeLogs,
    };
    const pending = onSubmit?.(submission);
    if (!isPromise(pending)) {
      close();
      return;
    }
    const mine = ++generation.current;
    setStatus("submitting");
    setError("");
    pending.then(
      (result) => {
        if (mine !== generation.current) return;
        if (result && result.ok) {
          setIssueUrl(result.issueUrl);
          setStatus("success");
        } else {
          setError((result && !result.ok && result.error) || FEEDBACK_GENERIC_ERROR);
          setFinal(!!result && !result.ok && result.final === true);
          setStatus("error");
        }
      },
      () => {
        if (mine !== generation.current) return;
        setError(FEEDBACK_GENERIC_ERROR);
        setStatus("error");
      },
    );
  };

  if (status === "success") {
    const link = followableIssueUrl(issueUrl);
    const follow = (e: MouseEvent<HTMLAnchorElement>) => {
      e.preventDefault();
      if (!link) return;
      const mine = generation.current;
      setOpenFailed(false);
      void openExternalUrl(link).then((result) => {
        if (!result.ok && mine === generation.current) setOpenFailed(true);
      });
    };
    return (
      <Modal
        open={open}
        onOpenChange={onOpenChange}
        size="lg"
        title="Thanks — we got it"
        description="Your feedback was sent and turned into a tracked issue."
        data-testid="help-feedback-success"
      >
        <p className="launcher-help-followup">We'll follow up if we need more detail.</p>
        {link && (
          <a className="launcher-help-issue" href={link} target="_blank" rel="noreferrer noopener" referrerPolicy="no-referrer" onClick={follow}>
            View your issue
          </a>
        )}
        {link && openFailed && (
          <p role="alert" className="launcher-help-open-failed" data-testid="help-issue-open-failed">
            {`Couldn't open the browser. Your issue is at ${link}`}
          </p>
        )}
        <ModalFooter>
          <Button variant="primary" onClick={close}>
            Done
          </Button>
        </ModalFooter>
      </Modal>
    );
  }

  const attached: ReadonlyArray<readonly [string, string | undefined]> = [
    ["App", diagnostics.appName],
    ["Version", diagnostics.appVersion],
    ["OS", diagnostics.os],
    ["Route", diagnostics.route],
  ];
  const submitLabel = status === "submitting" ? "Sending…" : status === "error" ? "Try again" : "Send feedback";

  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      size="lg"
      title="Help & feedback"
      description="Tell us what's working or what's broken. The context below is attached so we can reproduce it."
      data-testid="help-feedback"
    >
      <form className="launcher-help-form" onSubmit={submit} noValidate>
        <div className="launcher-help-field">
          <label htmlFor={ids.category} className="launcher-help-label">
            Category
          </label>
          <Select id={ids.category} value={category} onValueChange={(v) => setCategory(v as FeedbackCategory)} data-testid="help-category">
            <SelectItem value="bug">Bug</SelectItem>
            <SelectItem value="feature">Feature</SelectItem>
            <SelectItem value="question">Question</SelectItem>
            <SelectItem value="other">Other</SelectItem>
          </Select>
        </div>
        <div className="launcher-help-field">
          <label htmlFor={ids.message} className="launcher-help-label">
            Message <span className="launcher-help-note" id={ids.note}>(required, min {HELP_FEEDBACK_MIN_MESSAGE_LENGTH} characters)</span>
          </label>
          <textarea
            id={ids.message}
            className={`launcher-help-textarea ${FIELD_FOCUS}`}
            rows={4}
            placeholder="Describe what happened…"
            value={message}
            onChange={(e) => setMessage(e.target.value)}
            required
            data-testid="help-message"
          />
        </div>
        <div className="launcher-help-field">
          <label htmlFor={ids.email} className="launcher-help-label">
            Email <span className="launcher-help-note">(optional)</span>
          </label>
          <Input id={ids.email} type="email" placeholder="you@example.com" value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="email" data-testid="help-email" />
        </div>
        <section className="launcher-help-attached" aria-label="Attached automatically">
          <h3>Attached automatically</h3>
          <dl>
            {attached.map(([label, value]) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd data-testid={`help-attached-${label.toLowerCase()}`}>{value ?? "unknown"}</dd>
              </div>
            ))}
          </dl>
          <div className="launcher-help-switches">
            <Toggle checked={includeScreenshot} onCheckedChange={setIncludeScreenshot} label="Include a screenshot" />
            <Toggle checked={includeLogs} onCheckedChange={setIncludeLogs} label="Include recent logs" />
          </div>
        </section>
        {status === "error" && (
          <p className="launcher-help-error" role="alert" data-testid="help-error">
            {error}
          </p>
        )}
        <ModalFooter>
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          {!final && (
            <Button type="submit" variant="primary" disabled={!canSubmit} data-testid="help-submit">
              {submitLabel}
            </Button>
          )}
        </ModalFooter>
      </form>
    </Modal>
  );
}
