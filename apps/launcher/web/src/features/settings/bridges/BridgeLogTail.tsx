import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { parseLogLine, type LogSeverity } from "./parse-log-line";

const GLYPH: Record<LogSeverity, string> = { error: "●", warning: "▲", info: "·", debug: "·" };

export interface BridgeLogTailProps {
  lines: readonly string[];
  loading?: boolean;
  /** Why the log could not be read; shown instead of the lines. */
  error?: string | null;
  label?: string;
}

/** The last lines of a Bridge's log, followed at the bottom unless the user scrolls up. */
export function BridgeLogTail({ lines, loading = false, error = null, label = "Bridge log" }: BridgeLogTailProps) {
  const [pinned, setPinned] = useState(true);
  const scrollRef = useRef<HTMLDivElement>(null);
  const parsed = useMemo(() => lines.map(parseLogLine), [lines]);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (pinned && el) el.scrollTop = el.scrollHeight;
  }, [parsed, pinned, loading]);

  const onScroll = () => {
    const el = scrollRef.current;
    if (!el) return;
    setPinned(el.scrollHeight - el.scrollTop - el.clientHeight < 4);
  };

  return (
    <div className="log-tail" data-testid="bridge-log-tail" role="region" aria-label={label}>
      <div className="log-tail-head">
        <span className="log-count" data-testid="log-count">
          {label} · {lines.length}
        </span>
        <button
          type="button"
          className="settings-text-button"
          data-testid="pin-to-tail"
          aria-pressed={pinned}
          onClick={() => setPinned((p) => !p)}
        >
          {pinned ? "Pinned to tail" : "Pin to tail"}
        </button>
      </div>
      {/* Focusable so that keyboard users can scroll the log. */}
      <div ref={scrollRef} className="log-scroll" data-testid="log-scroll" tabIndex={0} onScroll={onScroll}>
        {loading ? (
          <div className="log-placeholder">Loading…</div>
        ) : error !== null ? (
          <div className="log-error" data-testid="log-error" role="alert">
            {error}
          </div>
        ) : parsed.length === 0 ? (
          <div className="log-placeholder" data-testid="log-empty">
            No log output yet.
          </div>
        ) : (
          parsed.map((line, i) => (
            <div key={i} className="log-line" data-severity={line.severity}>
              <span className="log-glyph" aria-hidden="true">
                {GLYPH[line.severity]}
              </span>
              {line.timestamp !== null && <span className="log-time">{line.timestamp}</span>}
              <span className="log-body">{line.body}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
