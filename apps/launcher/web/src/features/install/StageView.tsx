import { ProgressBar, Stepper } from "@corvane/design-system";
import { DOWNLOAD_LABEL, pct, stageCaption, STEP_INDEX, STEPS, type InstallStage } from "./stages";

/** The stepper, and the progress bar or caption of a stage that is still running. */
export function StageProgress({ stage }: { stage: InstallStage }) {
  if (stage.kind === "failed") return null;
  return (
    <div className="launcher-install-progress">
      {/* Done: every step behind it, none still current. */}
      <Stepper steps={STEPS} current={stage.kind === "done" ? STEPS.length : STEP_INDEX[stage.kind]} data-testid="install-stepper" />
      {stage.kind === "download" ? (
        <ProgressBar
          label={DOWNLOAD_LABEL}
          value={pct(stage.downloaded, stage.total)}
          showPercent
          data-testid="install-download-progress"
        />
      ) : stage.kind !== "done" ? (
        <p className="launcher-install-caption ph-muted" data-testid="install-caption" aria-live="polite">
          {stageCaption(stage)}
        </p>
      ) : null}
    </div>
  );
}
