export { classifyFailure, type ClassifiedFailure } from "./classify-failure";
export {
  createInstaller,
  INSTALL_CHECK_POLICY,
  runQueue,
  updatableProducts,
  type InstallArtifact,
  type InstallCheckPolicy,
  type ManifestUnavailable,
  type InstallDeps,
  type InstallFunction,
  type InstallOptions,
  type InstallProgress,
  type InstallTarget,
  type RunUpdatesOptions,
  type StageCallback,
  type UpdateQueueItem,
  type UpdateResult,
} from "./pipeline";
export { installProduct, nativeInstallDeps, progressOf, runUpdates } from "./install-product";
export {
  DOWNLOAD_LABEL,
  FAILURE_KINDS,
  FAILURE_TITLE,
  STAGE_CAPTION,
  STEP_INDEX,
  STEPS,
  UNAVAILABLE_MESSAGE,
  unfinishedMessage,
  failureDetail,
  isRetryable,
  isRunning,
  pct,
  quarantineNote,
  stageCaption,
  type FailedStage,
  type FailureKind,
  type InstallStage,
  type NativeFailureKind,
  type StageKind,
} from "./stages";
export { InstallDialog, type InstallDialogProps } from "./InstallDialog";
export { UpdateDialog, restartNotice, summaryLines, updateTitle, type UpdateDialogProps, type UpdatePhase } from "./UpdateDialog";
export { StageProgress } from "./StageView";
