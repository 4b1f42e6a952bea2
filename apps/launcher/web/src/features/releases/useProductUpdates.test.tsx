import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { kvStore, MANIFEST_CACHE_KEY, type UpdateCadence } from "@corvane/app-runtime";
import { useProductUpdates, type ManifestFetcher } from "./index";

function manifestWith(version: string) {
  return {
    schemaVersion: 2,
    latest: version,
    releases: [
      {
        version,
        channel: "stable",
        publishedAt: "2026-11-01T10:00:00Z",
        artifacts: [
          { app: "brisel", platform: "linux", arch: "x64", filename: "b.deb", url: "https://downloads.corvane.ai/b.deb", sha256: "00", size: 1, signed: true },
        ],
      },
    ],
  };
}

let served = "0.2.0";
const fetcher = vi.fn<ManifestFetcher>(async () => ({ status: 200, text: async () => JSON.stringify(manifestWith(served)) }));
const installed = { brisel: "installed" } as const;
const channels = { brisel: "stable" } as const;

async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  served = "0.2.0";
  fetcher.mockClear();
});
afterEach(() => {
  vi.useRealTimers();
  kvStore.remove(MANIFEST_CACHE_KEY);
});

describe("useProductUpdates", () => {
  it.each([
    ["launch", 1, 1],
    ["hourly", 1, 1 + 24],
    ["daily", 1, 2],
    ["manual", 0, 0],
  ] as Array<[UpdateCadence, number, number]>)("%s checks %i time(s) when shown and %i in a day", async (cadence, atMount, inADay) => {
    const { result, unmount } = renderHook(() => useProductUpdates(installed, channels, cadence, { fetcher }));
    await flush();
    expect(fetcher).toHaveBeenCalledTimes(atMount);
    expect(result.current.brisel).toEqual(atMount ? { kind: "update-available", latest: "0.2.0" } : { kind: "unknown" });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(86_400_000);
    });
    expect(fetcher).toHaveBeenCalledTimes(inADay);
    unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(86_400_000);
    });
    expect(fetcher).toHaveBeenCalledTimes(inADay);
  });

  it("keeps the map's identity while the answers do not change, and follows a new release", async () => {
    const { result, rerender } = renderHook(
      ({ inst }) => useProductUpdates(inst, { brisel: "stable" }, "hourly", { fetcher }),
      { initialProps: { inst: { ...installed } as Record<string, string> } },
    );
    await flush();
    const first = result.current;
    rerender({ inst: { ...installed } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3_600_000);
    });
    expect(fetcher).toHaveBeenCalledTimes(2);
    expect(result.current).toBe(first);

    served = "0.3.0";
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3_600_000);
    });
    expect(result.current).not.toBe(first);
    expect(result.current.brisel).toEqual({ kind: "update-available", latest: "0.3.0" });
  });

  it("restarts its checks when the channels change by content, not by identity", async () => {
    const { rerender } = renderHook(({ ch }) => useProductUpdates(installed, ch, "launch", { fetcher }), {
      initialProps: { ch: { brisel: "stable" } as Record<string, string> },
    });
    await flush();
    rerender({ ch: { brisel: "stable" } });
    await flush();
    expect(fetcher).toHaveBeenCalledTimes(1);
    rerender({ ch: { brisel: "beta" } });
    await flush();
    // The other products stay on stable, so both channels are asked.
    expect(fetcher.mock.calls.slice(1).map((c) => c[0]).sort()).toEqual([
      "https://downloads.corvane.ai/beta/latest.json",
      "https://downloads.corvane.ai/stable/latest.json",
    ]);
  });

  it("drops an answer that arrives after the owner is gone", async () => {
    // Each request waits until the test answers it, oldest first or as chosen.
    const waiting: Array<{ url: string; answer: (version: string) => void }> = [];
    const slow: ManifestFetcher = (url) =>
      new Promise((resolve) => {
        waiting.push({ url, answer: (version) => resolve({ status: 200, text: async () => JSON.stringify(manifestWith(version)) }) });
      });
    const errors = vi.spyOn(console, "error");
    const { result, rerender, unmount } = renderHook(({ ch }) => useProductUpdates(installed, ch, "launch", { fetcher: slow }), {
      initialProps: { ch: { brisel: "stable" } as Record<string, string> },
    });
    await flush();
    const stale = waiting.splice(0);
    // The stable check's owner goes: the channels change, and a new check starts.
    rerender({ ch: { brisel: "beta" } });
    await flush();
    for (const w of waiting.splice(0)) w.answer(w.url.includes("/beta/") ? "0.3.0" : "0.1.0");
    await flush();
    expect(result.current.brisel).toEqual({ kind: "update-available", latest: "0.3.0" });
    // The old check answers last; it must not overwrite the newer answer.
    for (const w of stale) w.answer("0.2.0");
    await flush();
    expect(result.current.brisel).toEqual({ kind: "update-available", latest: "0.3.0" });

    // Nor may one that arrives after the hook itself is gone.
    rerender({ ch: { brisel: "stable" } });
    await flush();
    const before = result.current;
    unmount();
    for (const w of waiting.splice(0)) w.answer("9.9.9");
    await flush();
    expect(result.current).toBe(before);
    expect(errors).not.toHaveBeenCalled();
  });
});
