import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createBridgeClients } from "./runs";
import { useJourneys, useRunPolling } from "./useActivity";

const up = { kessary: "healthy", sorrin: "unreachable", brisel: "unreachable", drume: "unreachable" };

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("useRunPolling", () => {
  afterEach(() => {
    vi.useRealTimers();
    setHidden(false);
  });

  it("polls at once and every 6 s, skips ticks while hidden and polls when shown again", async () => {
    vi.useFakeTimers();
    const fetchImpl = vi.fn(async (_url: string) => new Response(JSON.stringify({ success: true, data: { runs: [], retentionLimit: 1 } })));
    const clients = createBridgeClients(fetchImpl);
    const { result } = renderHook(() => useRunPolling(up, clients));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(fetchImpl).toHaveBeenCalledTimes(1);
    expect(result.current.loading).toBe(false);
    expect(result.current.status.kessary).toBe("online");
    await act(async () => vi.advanceTimersByTimeAsync(6000));
    expect(fetchImpl).toHaveBeenCalledTimes(2);
    act(() => setHidden(true));
    await act(async () => vi.advanceTimersByTimeAsync(18000));
    expect(fetchImpl).toHaveBeenCalledTimes(2);
    await act(async () => {
      setHidden(false);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(fetchImpl).toHaveBeenCalledTimes(3);
  });

  it("holds no timer while hidden, from mount on; shown, it polls at once and every 6 s from then", async () => {
    vi.useFakeTimers();
    const fetchImpl = vi.fn(async (_url: string) => new Response(JSON.stringify({ success: true, data: { runs: [], retentionLimit: 1 } })));
    const clients = createBridgeClients(fetchImpl);
    act(() => setHidden(true));
    const { result } = renderHook(() => useRunPolling(up, clients));
    await act(async () => vi.advanceTimersByTimeAsync(60_000));
    expect(fetchImpl).not.toHaveBeenCalled();
    expect(result.current.loading).toBe(true);
    // Nothing is left to wake the page while nobody sees it.
    expect(vi.getTimerCount()).toBe(0);
    await act(async () => {
      setHidden(false);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(fetchImpl).toHaveBeenCalledTimes(1);
    expect(result.current.status.kessary).toBe("online");
    await act(async () => vi.advanceTimersByTimeAsync(5999));
    expect(fetchImpl).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(fetchImpl).toHaveBeenCalledTimes(2);
    act(() => setHidden(true));
    expect(vi.getTimerCount()).toBe(0);
  });

  it("asks nothing and stays loading until the health check has answered", async () => {
    vi.useFakeTimers();
    const fetchImpl = vi.fn(async (_url: string) => new Response(JSON.stringify({ success: true, data: { runs: [], retentionLimit: 1 } })));
    const clients = createBridgeClients(fetchImpl);
    const everyUp = { kessary: "healthy", sorrin: "healthy", brisel: "healthy", drume: "healthy" };
    const { result, rerender } = renderHook(
      ({ known }) => ({ runs: useRunPolling(everyUp, clients, undefined, undefined, known), journeys: useJourneys(everyUp, clients, undefined, known) }),
      { initialProps: { known: false } },
    );
    await act(async () => vi.advanceTimersByTimeAsync(30_000));
    expect(fetchImpl).not.toHaveBeenCalled();
    expect(result.current.runs).toMatchObject({ loading: true, status: {} });
    expect(result.current.journeys.loading).toBe(true);
    rerender({ known: true });
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(result.current.runs.loading).toBe(false);
    expect(result.current.runs.status.kessary).toBe("online");
    expect(fetchImpl).toHaveBeenCalled();
  });

  it("restarts when the askable set changes", async () => {
    vi.useFakeTimers();
    const fetchImpl = vi.fn(async (_url: string) => new Response(JSON.stringify({ success: true, data: { runs: [], retentionLimit: 1 } })));
    const clients = createBridgeClients(fetchImpl);
    const { rerender } = renderHook(({ health }) => useRunPolling(health, clients), { initialProps: { health: up } });
    await act(async () => vi.advanceTimersByTimeAsync(0));
    rerender({ health: { ...up, brisel: "healthy" } });
    await act(async () => vi.advanceTimersByTimeAsync(0));
    // One request at mount (Kessary), then Kessary and Brisel at the restart.
    expect(fetchImpl.mock.calls.map((c) => new URL(c[0] as string).port)).toEqual(["5103", "5103", "5101"]);
  });
});
