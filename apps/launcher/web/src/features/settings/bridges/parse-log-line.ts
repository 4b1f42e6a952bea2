export type LogSeverity = "error" | "warning" | "info" | "debug";

export interface ParsedLogLine {
  timestamp: string | null;
  severity: LogSeverity;
  body: string;
  raw: string;
}

// A date-time (optional fraction and zone) or a time of day, at the start after
// optional white space. It counts only when white space follows it.
const LEADING_TIME =
  /^\s*(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?|\d{2}:\d{2}:\d{2}(?:\.\d+)?)\s+([\s\S]*)$/;

// Tested in this order; the first group with a whole-word hit decides.
const SEVERITY_WORDS: readonly [LogSeverity, ReadonlySet<string>][] = [
  ["error", new Set(["error", "fail", "fatal", "exception", "err", "fatl", "crit"])],
  ["warning", new Set(["warn", "warning", "wrn"])],
  ["debug", new Set(["debug", "trace", "dbg", "trce", "verbose"])],
];

const WORD = /[\p{L}\p{N}_]+/gu;

export function lineSeverity(line: string): LogSeverity {
  const words = new Set(line.toLowerCase().match(WORD) ?? []);
  for (const [severity, set] of SEVERITY_WORDS) {
    for (const w of set) if (words.has(w)) return severity;
  }
  return "info";
}

export function parseLogLine(raw: string): ParsedLogLine {
  const m = LEADING_TIME.exec(raw);
  return {
    timestamp: m ? m[1]! : null,
    severity: lineSeverity(raw),
    body: m ? m[2]! : raw,
    raw,
  };
}
