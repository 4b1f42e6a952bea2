import { describe, expect, it } from "vitest";
import { parseLogLine } from "./parse-log-line";

describe("parseLogLine", () => {
  it.each([
    // [line, timestamp, body]
    ["no timestamp here", null, "no timestamp here"],
    ["", null, ""],
    ["2025-01-31T09:15:00Z started", "2025-01-31T09:15:00Z", "started"],
    ["2025-01-31 09:15:00.123 started", "2025-01-31 09:15:00.123", "started"],
    ["  2025-01-31T09:15:00+0100   started", "2025-01-31T09:15:00+0100", "started"],
    ["2025-01-31T09:15:00-01:00\tstarted", "2025-01-31T09:15:00-01:00", "started"],
    ["09:15:00.5 tick", "09:15:00.5", "tick"],
    ["09:15:00 ", "09:15:00", ""],
    // Not followed by white space: no timestamp at all.
    ["2025-01-31T09:15:00Z", null, "2025-01-31T09:15:00Z"],
    ["2025-01-31T09:15:00Zstarted", null, "2025-01-31T09:15:00Zstarted"],
    ["09:15:00,123 comma fraction", null, "09:15:00,123 comma fraction"],
    ["2025-01-31T09:15:00+01 short zone", null, "2025-01-31T09:15:00+01 short zone"],
    ["2025-1-31T09:15:00 one-digit month", null, "2025-1-31T09:15:00 one-digit month"],
  ])("%j: timestamp %j, body %j", (line, timestamp, body) => {
    const parsed = parseLogLine(line);
    expect(parsed).toEqual({ timestamp, body, raw: line, severity: parsed.severity });
  });

  it.each([
    ["[err] socket closed", "error"],
    ["fail: could not bind", "error"],
    ["FATAL out of memory", "error"],
    ["Unhandled exception in worker", "error"],
    ["CRIT disk", "error"],
    ["warning: retrying, then error", "error"],
    ["request failed", "info"],
    ["2 errors in total", "info"],
    ["no_error_here", "info"],
    ["erroneous", "info"],
    ["WARN low disk", "warning"],
    ["[wrn] slow", "warning"],
    ["warnings were shown", "info"],
    ["dbg: tick", "debug"],
    ["TRACE enter", "debug"],
    ["verbose output on", "debug"],
    ["warn and debug", "warning"],
    ["listening on 127.0.0.1:5101", "info"],
  ])("%j is %s", (line, severity) => {
    expect(parseLogLine(line).severity).toBe(severity);
  });
});
