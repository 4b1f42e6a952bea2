// What the settings tabs take from the other features, in one place.
export { SignOutNotice, useSession, useSignOutStatus } from "../session";
export {
  buildUpdateMap,
  checkResultNote,
  getCadence,
  getChannelMap,
  loadLatestVersions,
  loadLatestVersionsChecked,
  setCadence,
  setChannel,
  type UpdateStatus,
} from "../releases";
export { classifyFailure, UpdateDialog } from "../install";
export { AiTab } from "../assistant";
