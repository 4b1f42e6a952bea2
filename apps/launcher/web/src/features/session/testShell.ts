import type { ShellEvent } from "@corvane/app-runtime";

/**
 * For tests: puts in a shell that answers calls with `invoke` and whose listen
 * subscribes at once; the test sends events to the `handlers` it collects.
 */
export function listeningShell(invoke: (cmd: string) => Promise<unknown>) {
  const handlers: Array<(e: ShellEvent) => void> = [];
  window.__CORVANE__ = {
    invoke,
    listen: (<T,>(_event: string, handler: (e: ShellEvent<T>) => void) => {
      handlers.push(handler as (e: ShellEvent) => void);
      return Promise.resolve(() => undefined);
    }) as never,
  };
  return handlers;
}
