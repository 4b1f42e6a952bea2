import { describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { kvStore } from "@corvane/app-runtime";
import { dismissJourney, getJourneyStatus, readJourneyRecord } from "./journey";
import { JourneyController, type JourneyStep } from "./JourneyController";
import { placeCoachMark } from "./CoachMark";

const KEY = "launcher:coach:home";
const anchor = document.createElement("div");
document.body.append(anchor);
const steps: JourneyStep[] = ["a", "b", "c", "d", "e"].map((id) => {
  const ref = createRef<HTMLElement | null>() as { current: HTMLElement | null };
  ref.current = anchor;
  return { id, anchorRef: ref, title: `Step ${id}`, body: `Body ${id}` };
});

const shownTitle = () => screen.queryByRole("dialog")?.querySelector("h2")?.textContent ?? null;

describe("the stored tour record", () => {
  it.each([
    [null, null, "not-started"],
    ['{"status":"in-progress","step":2}', { status: "in-progress", step: 2 }, "in-progress"],
    ['{"status":"completed","step":4}', { status: "completed", step: 4 }, "completed"],
    ['{"status":"in-progress","step":-1}', { status: "in-progress", step: 0 }, "in-progress"],
    ['{"status":"in-progress","step":1.5}', { status: "in-progress", step: 0 }, "in-progress"],
    ['{"status":"paused","step":1}', null, "not-started"],
    ["not json", null, "not-started"],
  ])("%s reads as %j", (text, record, status) => {
    if (text === null) kvStore.remove(KEY);
    else kvStore.set(KEY, text);
    expect(readJourneyRecord(KEY)).toEqual(record);
    expect(getJourneyStatus(KEY)).toBe(status);
    kvStore.remove(KEY);
  });

  it("dismissJourney stores dismissed at step 0 only when there is no record", async () => {
    kvStore.remove(KEY);
    dismissJourney(KEY);
    expect(kvStore.getString(KEY)).toBe('{"status":"dismissed","step":0}');
    kvStore.set(KEY, '{"status":"in-progress","step":2}');
    dismissJourney(KEY);
    expect(kvStore.getString(KEY)).toBe('{"status":"in-progress","step":2}');
    kvStore.remove(KEY);
  });
});

describe("JourneyController", () => {
  it("uses four steps at most, resumes a stored step within range, and force-resume reopens a finished tour", async () => {
    kvStore.set(KEY, '{"status":"in-progress","step":9}');
    const { rerender } = render(<JourneyController persistKey={KEY} steps={steps} run />);
    await act(async () => undefined);
    expect(shownTitle()).toBe("Step d");
    expect(screen.getByText("4 / 4")).toBeTruthy();
    rerender(<JourneyController persistKey={KEY} steps={steps} run={false} />);
    expect(shownTitle()).toBeNull();

    kvStore.set(KEY, '{"status":"completed","step":4}');
    rerender(<JourneyController persistKey={KEY} steps={steps} run />);
    await act(async () => undefined);
    expect(shownTitle()).toBeNull();
    rerender(<JourneyController persistKey={KEY} steps={steps} run forceResume />);
    await act(async () => undefined);
    expect(shownTitle()).toBe("Step a");
    kvStore.remove(KEY);
  });

  it("Done completes once and calls the actions; the mark goes after the exit delay", async () => {
    vi.useFakeTimers();
    kvStore.set(KEY, '{"status":"in-progress","step":3}');
    const onComplete = vi.fn();
    const onStepChange = vi.fn();
    render(<JourneyController persistKey={KEY} steps={steps.slice(0, 4)} run onComplete={onComplete} onStepChange={onStepChange} />);
    await act(async () => undefined);
    const done = screen.getByRole("button", { name: "Done" });
    act(() => {
      done.click();
      done.click();
    });
    expect(onComplete).toHaveBeenCalledOnce();
    expect(kvStore.getString(KEY)).toBe('{"status":"completed","step":4}');
    expect(shownTitle()).toBe("Step d");
    act(() => vi.advanceTimersByTime(160));
    expect(shownTitle()).toBeNull();
    expect(onStepChange).not.toHaveBeenCalled();
    vi.useRealTimers();
    kvStore.remove(KEY);
  });
});

describe("placeCoachMark", () => {
  const rect = (top: number, left: number, height = 40) => ({ top, left, bottom: top + height, right: left + 100, width: 100, height }) as DOMRect;
  // Window 1280 x 800; the mark is 140 px high unless the row says otherwise.
  it.each([
    ["room below", rect(100, 50), 140, { top: 148, left: 50, side: "below" }],
    ["exactly 80 px below, a short mark", rect(680, 50), 60, { top: 728, left: 50, side: "below" }],
    ["79 px below", rect(681, 50), 60, { top: 613, left: 50, side: "above" }],
    ["at the right edge", rect(100, 1200), 140, { top: 148, left: 1280 - 280 - 8, side: "below" }],
    // 98 px under the anchor is more than 80 but too little for the mark: over it instead.
    ["a mark taller than the room below", rect(300, 50, 402), 140, { top: 152, left: 50, side: "above" }],
    ["no room on either side", rect(20, 50, 760), 140, { top: 652, left: 50, side: "inside" }],
  ] as const)("%s", (_name, anchorRect, height, expected) => {
    expect(placeCoachMark(anchorRect, { width: 1280, height: 800 }, height)).toEqual(expected);
  });
});
