export {
  findRelease,
  hasUnread,
  loadReleaseFeedCached,
  markRead,
  mergeFeed,
  offeredRelease,
  readCachedFeed,
  type FeedResult,
  type FeedSource,
  type ReleaseFeed,
  type ReleaseFeedEntry,
  type ReleaseNote,
  type TimelineEntry,
} from "./feed";
export {
  useOfferedReleaseNotes,
  useReleaseNotes,
  useWhatsNewUnread,
  type FeedOptions,
  type InstallationByKey,
  type OfferedQueue,
  type ReleaseNotes,
  type ReleaseNotesState,
} from "./hooks";
export { parseReleaseNotes, ReleaseNotesText, type NotesBlock } from "./ReleaseNotesText";
export { WhatsNewView } from "./WhatsNewView";
