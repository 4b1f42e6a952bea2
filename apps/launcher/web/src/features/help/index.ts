export { HelpFeedbackModal, FEEDBACK_GENERIC_ERROR, type HelpFeedbackModalProps } from "./HelpFeedbackModal";
export {
  submitFeedback,
  feedbackMessageLongEnough,
  followableIssueUrl,
  HELP_FEEDBACK_MIN_MESSAGE_LENGTH,
  FEEDBACK_PATH,
  FEEDBACK_NOT_CONFIGURED,
  FEEDBACK_UNREACHABLE,
  FEEDBACK_TOO_MANY,
  FEEDBACK_FAILED,
  type FeedbackCategory,
  type FeedbackDiagnostics,
  type FeedbackResult,
  type FeedbackSubmission,
  type FeedbackServiceConfig,
} from "./feedback";
export { useFeedbackDiagnostics, detectOs } from "./diagnostics";
