// The two ways into the native shell that the pages use. Both are looked up at
// call time: the shell injects them before the page's scripts, and tests swap them.

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void | Promise<void>;

export interface ShellWindowApi {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  isMaximized?(): Promise<boolean>;
  setFocus?(): Promise<void>;
}

export interface GlobalPageApi {
  invoke?: (cmd: string, args?: unknown) => Promise<unknown>;
  listen?: <T>(event: string, handler: (event: ShellEvent<T>) => void) => Promise<UnlistenFn>;
  window?: ShellWindowApi;
  [member: string]: unknown;
}

export interface OsValues {
  platform: string;
  arch: string;
  family?: string;
  osType?: string;
  version?: string;
  exeExtension?: string;
  eol?: string;
  locale?: string | null;
}

export interface InternalPageApi {
  invoke(cmd: string, args?: unknown, options?: unknown): Promise<unknown>;
  transformCallback(fn: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback?(id: number, data: unknown): void;
  metadata?: { currentWindow?: { label: string }; currentWebview?: { label: string; windowLabel: string } };
  plugins?: { os?: OsValues };
}

declare global {
  interface Window {
    __CORVANE__?: GlobalPageApi;
    __CORVANE_INTERNALS__?: InternalPageApi;
  }
}

export function globalPageApi(): GlobalPageApi | undefined {
  return typeof window === "undefined" ? undefined : window.__CORVANE__;
}

export function internalPageApi(): InternalPageApi | undefined {
  return typeof window === "undefined" ? undefined : window.__CORVANE_INTERNALS__;
}

/** True when the page runs inside the launcher's own window. */
export function isInsideShell(): boolean {
  return typeof globalPageApi()?.invoke === "function";
}
