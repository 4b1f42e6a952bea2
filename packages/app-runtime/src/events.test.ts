import { describe, expect, it, vi } from "vitest";
import { subscribeCloudAuthChanged } from "./events";
import { listenEvent, MISSING_INTERNALS_MESSAGE, openFileDialog, osArch, osPlatform } from "./shell-ops";
import type { InternalPageApi } from "./shell";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("cloud-auth-changed subscription", () => {
  it("unlistens as soon as the subscription arrives when torn down before it settles", async () => {
    const pending = deferred<() => void>();
    const unlisten = vi.fn();
    const listen = vi.fn(() => pending.promise);
    window.__CORVANE__ = { invoke: vi.fn(), listen: listen as never };
    const teardown = subscribeCloudAuthChanged(() => undefined);
    expect(listen).toHaveBeenCalledWith("cloud-auth-changed", expect.any(Function));
    teardown();
    expect(unlisten).not.toHaveBeenCalled();
    pending.resolve(unlisten);
    await flush();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("keeps the unlisten function until teardown and delivers changes meanwhile", async () => {
    const unlisten = vi.fn();
    let handler: ((e: unknown) => void) | undefined;
    window.__CORVANE__ = {
      listen: (async (_: string, h: (e: unknown) => void) => {
        handler = h;
        return unlisten;
      }) as never,
    };
    const onChange = vi.fn();
    const teardown = subscribeCloudAuthChanged(onChange);
    await flush();
    handler!({ event: "cloud-auth-changed", id: 1, payload: { signedIn: true } });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(unlisten).not.toHaveBeenCalled();
    teardown();
    teardown();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("ignores a missing shell and a failed subscription", async () => {
    expect(() => subscribeCloudAuthChanged(() => undefined)()).not.toThrow();
    window.__CORVANE__ = { listen: (() => Promise.reject("refused")) as never };
    const teardown = subscribeCloudAuthChanged(() => undefined);
    await flush();
    expect(() => teardown()).not.toThrow();
  });
});

describe("internal page interface", () => {
  function installInternals() {
    const callbacks = new Map<number, (d: unknown) => void>();
    let next = 1;
    const invoke = vi.fn(async (cmd: string, _args?: unknown): Promise<unknown> => (cmd === "plugin:event|listen" ? 77 : null));
    const api: InternalPageApi = {
      invoke,
      transformCallback: (fn) => {
        callbacks.set(next, fn);
        return next++;
      },
      unregisterCallback: (id) => void callbacks.delete(id),
      plugins: { os: { platform: "linux", arch: "x86_64" } },
    };
    window.__CORVANE_INTERNALS__ = api;
    return { invoke, callbacks };
  }

  it("listens for any window, delivers the event record and unlistens by event id", async () => {
    const { invoke, callbacks } = installInternals();
    const seen: unknown[] = [];
    const unlisten = await listenEvent("install-progress", (e) => seen.push(e.payload));
    expect(invoke).toHaveBeenCalledWith("plugin:event|listen", { event: "install-progress", target: { kind: "Any" }, handler: 1 });
    callbacks.get(1)!({ event: "install-progress", id: 77, payload: { downloaded: 5, total: 10 } });
    expect(seen).toEqual([{ downloaded: 5, total: 10 }]);
    await unlisten();
    expect(invoke).toHaveBeenLastCalledWith("plugin:event|unlisten", { event: "install-progress", eventId: 77 });
    expect(callbacks.size).toBe(0);
  });

  it("passes dialog options and reads os values; throws without the interface", async () => {
    const { invoke } = installInternals();
    await openFileDialog({ multiple: false, filters: [{ name: "Bundle", extensions: ["pkg"] }] });
    expect(invoke).toHaveBeenCalledWith("plugin:dialog|open", { options: { multiple: false, filters: [{ name: "Bundle", extensions: ["pkg"] }] } });
    expect([osPlatform(), osArch()]).toEqual(["linux", "x86_64"]);
    delete window.__CORVANE_INTERNALS__;
    expect(() => osPlatform()).toThrow(MISSING_INTERNALS_MESSAGE);
    await expect(listenEvent("install-progress", () => undefined)).rejects.toThrow(MISSING_INTERNALS_MESSAGE);
  });
});
