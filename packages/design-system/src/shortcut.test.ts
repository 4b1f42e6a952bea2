import { describe, expect, it } from "vitest";
import { formatShortcutForPlatform, isApplePlatform } from "./shortcut";
import { breadcrumbFromPath } from "./shell/breadcrumb";
import { isItemActive } from "./shell/ActivityBar";

describe("formatShortcutForPlatform", () => {
  it.each([
    ["mod+k", "⌘ K", "Ctrl K"],
    ["mod+K", "⌘ K", "Ctrl K"],
    ["⌘⇧p", "⌘ ⇧ P", "Ctrl Shift P"],
    ["ctrl+alt+b", "⌃ ⌥ B", "Ctrl Alt B"],
    ["Shift + Enter", "⇧ Enter", "Shift Enter"],
    ["Command+Option+Escape", "⌘ ⌥ Escape", "Ctrl Alt Escape"],
    ["mod+,", "⌘ ,", "Ctrl ,"],
  ])("%s -> %s / %s", (shortcut, apple, other) => {
    expect(formatShortcutForPlatform(shortcut, true)).toBe(apple);
    expect(formatShortcutForPlatform(shortcut, false)).toBe(other);
  });

  it.each([
    ["MacIntel", true],
    ["iPhone", true],
    ["iPad", true],
    ["iPod touch", true],
    ["Linux x86_64", false],
    ["Win32", false],
  ])("isApplePlatform(%s) = %s", (platform, apple) => expect(isApplePlatform(platform)).toBe(apple));
});

describe("shell helpers", () => {
  it.each([
    ["/", []],
    ["/whats-new", [["Whats New", "/whats-new", true]]],
    ["/sign-in", [["Sign In", "/sign-in", true]]],
    ["/settings/bridges", [["Settings", "/settings", false], ["Bridges", "/settings/bridges", true]]],
    ["//activity/", [["Activity", "/activity", true]]],
  ])("breadcrumb of %s", (path, crumbs) => {
    expect(breadcrumbFromPath(path).map((c) => [c.label, c.target, c.current])).toEqual(crumbs);
  });

  it.each([
    ["/", "/", true],
    ["/activity", "/", false],
    ["/activity", "/activity", true],
    ["/activity/runs", "/activity", true],
    ["/activityx", "/activity", false],
  ])("path %s makes target %s active: %s", (path, target, active) => expect(isItemActive(path, target)).toBe(active));
});
