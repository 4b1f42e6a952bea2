// Launch at login goes through the shell's autostart plug-in, called on the
// global page API directly: its answers are booleans, not result records.
import { globalPageApi } from "@corvane/app-runtime";

export async function readAutostartEnabled(): Promise<boolean> {
  const invoke = globalPageApi()?.invoke;
  if (typeof invoke !== "function") return false;
  try {
    return (await invoke("plugin:autostart|is_enabled")) === true;
  } catch {
    return false;
  }
}

/** True when the plug-in accepted the change. */
export async function writeAutostartEnabled(enabled: boolean): Promise<boolean> {
  const invoke = globalPageApi()?.invoke;
  if (typeof invoke !== "function") return false;
  try {
    await invoke(enabled ? "plugin:autostart|enable" : "plugin:autostart|disable");
    return true;
  } catch {
    return false;
  }
}
