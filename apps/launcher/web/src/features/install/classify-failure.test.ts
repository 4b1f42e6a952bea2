import { describe, expect, it } from "vitest";
import { classifyFailure } from "./classify-failure";

describe("classifyFailure", () => {
  it.each([
    ["checksum-mismatch: expected ab, got cd", "checksum-mismatch", "expected ab, got cd"],
    ["  disk-full  :  No space left on device ", "disk-full", "No space left on device"],
    ["permission: open /tmp/x: Permission denied", "permission", "open /tmp/x: Permission denied"],
    ["av-quarantine: installer vanished", "av-quarantine", "installer vanished"],
    ["network: connection reset", "network", "connection reset"],
    ["unavailable: nothing published", "unavailable", "nothing published"],
    // a kind word with nothing after its colon keeps the whole text
    ["disk-full:", "disk-full", "disk-full:"],
    ["permission:   ", "permission", "permission:   "],
    // a bare kind word
    ["checksum-mismatch", "checksum-mismatch", "checksum-mismatch"],
    // anything else is a network failure with the whole text
    ["rate-limited: max 10 calls/sec for `download_artifact`", "network", "rate-limited: max 10 calls/sec for `download_artifact`"],
    ["The launcher's command bridge is unavailable in this runtime.", "network", "The launcher's command bridge is unavailable in this runtime."],
    ["Disk-Full: upper case is not the kind word", "network", "Disk-Full: upper case is not the kind word"],
    ["", "network", ""],
  ])("%j → %s", (text, failure, message) => {
    expect(classifyFailure(text)).toEqual({ failure, message });
  });
});
