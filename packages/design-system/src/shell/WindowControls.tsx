import { Minus, Square, X } from "lucide-react";
import { globalPageApi, isInsideShell } from "@corvane/app-runtime";
import { isApplePlatform } from "../shortcut";

type Action = "minimize" | "toggleMaximize" | "close";
const COMMANDS: Record<Action, string> = {
  minimize: "plugin:window|minimize",
  toggleMaximize: "plugin:window|toggle_maximize",
  close: "plugin:window|close",
};

function act(action: Action): void {
  const api = globalPageApi();
  const win = api?.window;
  const call = typeof win?.[action] === "function" ? win[action]() : api?.invoke?.(COMMANDS[action], { label: "main" });
  void Promise.resolve(call).catch((reason: unknown) => console.warn(`[window] ${action} failed`, reason));
}

/** Minimise, maximise and close of the shell's current window; absent on Apple platforms and outside the shell. */
export function WindowControls() {
  if (isApplePlatform() || !isInsideShell()) return null;
  return (
    <div className="ph-window-controls" data-testid="window-controls">
      <button type="button" className="ph-window-button" aria-label="Minimize" title="Minimize" data-testid="window-minimize" onClick={() => act("minimize")}>
        <Minus size={16} strokeWidth={1.75} aria-hidden />
      </button>
      <button type="button" className="ph-window-button" aria-label="Maximize" title="Maximize" data-testid="window-maximize" onClick={() => act("toggleMaximize")}>
        <Square size={13} strokeWidth={1.75} aria-hidden />
      </button>
      <button type="button" className="ph-window-button" data-kind="close" aria-label="Close" title="Close" data-testid="window-close" onClick={() => act("close")}>
        <X size={16} strokeWidth={1.75} aria-hidden />
      </button>
    </div>
  );
}

