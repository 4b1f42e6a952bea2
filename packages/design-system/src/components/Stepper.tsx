import { Check } from "lucide-react";
import { Fragment } from "react";
import { cx } from "../cx";

export interface StepperStep {
  id: string;
  label: string;
}

export interface StepperProps {
  steps: readonly StepperStep[];
  current: number;
  onStepClick?: (index: number) => void;
  className?: string;
  "data-testid"?: string;
}

export function Stepper({ steps, current, onStepClick, className, ...rest }: StepperProps) {
  return (
    <ol className={cx("ph-stepper", className)} {...rest}>
      {steps.map((step, i) => {
        const state = i < current ? "complete" : i === current ? "current" : "upcoming";
        return (
          <Fragment key={step.id}>
            {i > 0 && <li className="ph-stepper-connector" data-state={i <= current ? "complete" : "upcoming"} aria-hidden />}
            <li className="ph-stepper-step" data-state={state}>
              <button
                type="button"
                className="ph-stepper-button"
                disabled={state !== "complete"}
                aria-current={state === "current" ? "step" : undefined}
                onClick={() => onStepClick?.(i)}
              >
                <span className={cx("ph-stepper-circle", state === "current" && "ph-pulse-ring")}>
                  {state === "complete" ? <Check size={14} strokeWidth={2.5} aria-hidden /> : i + 1}
                </span>
                <span className="ph-stepper-label">{step.label}</span>
              </button>
            </li>
          </Fragment>
        );
      })}
    </ol>
  );
}
