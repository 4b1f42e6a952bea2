// What the settings tabs take from the other features, in one place.
export { useSession } from "../session";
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
