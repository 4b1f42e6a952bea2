import { describe, expect, it } from "vitest";
import { normalizePath } from "./router";
import { pageFor } from "./routes";
import { NotFound } from "./pages/NotFound";
import { egressMode } from "./shell/indicators";

describe("routes", () => {
  it.each([
    ["/", "/"],
    ["", "/"],
    ["/index.html", "/"],
    ["/settings.html", "/settings"],
    ["/settings/", "/settings"],
    ["/whats-new.html", "/whats-new"],
    ["/404.html", "/404"],
    ["/settings/index.html", "/settings"],
  ])("%j is the route %j", (pathname, path) => expect(normalizePath(pathname)).toBe(path));

  it.each(["/404", "/_not-found", "/nope", "/settings/x"])("%s shows the not-found view", (path) => {
    expect(pageFor(path)).toBe(NotFound);
  });

  it.each(["/", "/sign-in", "/settings", "/activity", "/whats-new"])("%s is a page", (path) => {
    expect(pageFor(path)).not.toBe(NotFound);
  });
});

describe("egress mode", () => {
  it.each([
    [false, true, "zero-egress"],
    [false, false, "zero-egress"],
    [true, true, "proxied"],
    [true, false, "direct"],
  ])("online %s, proxy %s -> %s", (online, proxied, mode) => expect(egressMode(online, proxied)).toBe(mode));
});
