// The shell's own page operations beside the command wrappers. These are not
// result records: they throw when the internal interface is missing and pass the
// shell's rejections on to the caller.
import { internalPageApi, type InternalPageApi, type OsValues, type ShellEvent } from "./shell";

export const MISSING_INTERNALS_MESSAGE = "The shell's internal page interface is unavailable in this runtime.";

function internals(): InternalPageApi {
  const api = internalPageApi();
  if (!api || typeof api.invoke !== "function") throw new Error(MISSING_INTERNALS_MESSAGE);
  return api;
}

export function internalInvoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return internals().invoke(cmd, args) as Promise<T>;
}

export function transformCallback(fn: (data: unknown) => void, once = false): number {
  return internals().transformCallback(fn, once);
}

/** Listens to a native event for any window; resolves to the unlisten function. */
export async function listenEvent<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<() => Promise<void>> {
  const api = internals();
  const handlerId = api.transformCallback((data) => handler(data as ShellEvent<T>));
  let eventId: unknown;
  try {
    eventId = await api.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  } catch (reason) {
    api.unregisterCallback(handlerId);
    throw reason;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    api.unregisterCallback(handlerId);
    await api.invoke("plugin:event|unlisten", { event, eventId });
  };
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The chosen path (a list when `multiple`), or null when cancelled. */
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return internalInvoke<string | string[] | null>("plugin:dialog|open", { options });
}

export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return internalInvoke<string | null>("plugin:dialog|save", { options });
}

export function isAutostartEnabled(): Promise<boolean> {
  return internalInvoke<boolean>("plugin:autostart|is_enabled");
}

export function enableAutostart(): Promise<void> {
  return internalInvoke<void>("plugin:autostart|enable");
}

export function disableAutostart(): Promise<void> {
  return internalInvoke<void>("plugin:autostart|disable");
}

function osValues(): OsValues {
  const os = internals().plugins?.os;
  if (!os) throw new Error(MISSING_INTERNALS_MESSAGE);
  return os;
}

/** The operating system's name as the shell reports it ("linux"). */
export function osPlatform(): string {
  return osValues().platform;
}

/** The processor architecture as the shell reports it ("x86_64", "aarch64"). */
export function osArch(): string {
  return osValues().arch;
}
