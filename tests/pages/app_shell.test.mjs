import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, expectNoA11yViolations, openPage, screenshot, startSuite } from "./harness.mjs";

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite?.close();
});

// Pages that check for updates ask the downloads site: an empty one answers them.
async function withPage(path, options, fn) {
  const view = await openPage(suite, path, { downloads: {}, ...options });
  try {
    await fn(view);
    // The activity page and the AI settings ask the loopback Bridges directly;
    // the shipped policy refuses those requests by design, and nothing else.
    const loopbackRefusal = /(Connecting to|Fetch API cannot load) '?http:\/\/localhost:\d+\/|Failed to load resource: net::ERR_BLOCKED_BY_CLIENT/;
    assert.deepEqual(view.problems.filter((p) => !loopbackRefusal.test(p)), [], "no script errors or policy refusals");
    assert.deepEqual(view.foreign, [], "nothing is loaded from outside the program");
  } finally {
    await view.close();
  }
}

const text = (page, id) => page.getByTestId(id).innerText();

describe("routes", () => {
  for (const [path, crumb] of [
    ["/", ""],
    ["/index.html", ""],
    ["/sign-in", "Sign In"],
    ["/settings", "Settings"],
    ["/settings.html?tab=general", "Settings"],
    ["/activity", "Activity"],
    ["/whats-new", "Whats New"],
  ]) {
    it(`${path} shows the shell and the breadcrumb ${JSON.stringify(crumb)}`, () =>
      // Pages that read release manifests get an empty downloads site.
      withPage(path, { downloads: {} }, async ({ page }) => {
        assert.equal((await text(page, "breadcrumb")).trim(), crumb);
        assert.equal(await page.getByTestId("not-found").count(), 0);
        assert.equal(await page.locator("#main-content").count(), 1);
        assert.equal(await page.title(), "Corvane");
        assert.equal(await page.locator("html").getAttribute("lang"), "en");
        assert.equal(
          await page.locator('meta[name="description"]').getAttribute("content"),
          "The Corvane launcher — manage Kessary, Sorrin, Brisel, and Drume from one place.",
        );
        assert.equal(await page.locator('link[rel="icon"]').getAttribute("href"), "/icon.png");
      }));
  }

  for (const path of ["/no-such-page", "/404", "/_not-found.html", "/settings/extra"]) {
    it(`${path} shows the not-found view inside the shell`, () =>
      withPage(path, {}, async ({ page }) => {
        const view = page.getByTestId("not-found");
        assert.equal(await view.locator("p.ph-text-eyebrow").innerText(), "404");
        assert.equal(await view.getByRole("heading").innerText(), "Page not found");
        assert.ok((await view.innerText()).includes("This page doesn\u2019t exist or has moved."));
        assert.equal(await page.getByTestId("status-bar").count(), 1);
      }));
  }

  it("Back to Home navigates on the client side", () =>
    withPage("/missing", {}, async ({ page }) => {
      await page.evaluate(() => (window.__sameDocument = true));
      await page.getByRole("link", { name: "Back to Home" }).click();
      await page.waitForURL((u) => u.pathname === "/");
      assert.equal(await page.getByTestId("not-found").count(), 0);
      assert.equal(await page.evaluate(() => window.__sameDocument), true);
    }));
});

describe("activity bar", () => {
  it("marks the item of the current route and navigates without a reload", () =>
    withPage("/", {}, async ({ page }) => {
      const products = page.getByTestId("activity-item-dashboard");
      const activity = page.getByTestId("activity-item-activity");
      assert.equal(await page.getByRole("navigation", { name: "Activity bar" }).count(), 1);
      assert.equal(await products.getAttribute("aria-pressed"), "true");
      assert.equal(await activity.getAttribute("aria-pressed"), "false");
      await page.evaluate(() => (window.__sameDocument = true));
      await activity.click();
      await page.waitForURL((u) => u.pathname === "/activity");
      assert.equal(await activity.getAttribute("aria-pressed"), "true");
      assert.equal(await products.getAttribute("aria-pressed"), "false");
      assert.equal((await text(page, "breadcrumb")).trim(), "Activity");
      await page.goBack();
      await page.waitForURL((u) => u.pathname === "/");
      assert.equal(await products.getAttribute("aria-pressed"), "true");
      assert.equal(await page.evaluate(() => window.__sameDocument), true);
    }));

  it("collapsed by default: 56 px of icon buttons with their label as an immediate tooltip", () =>
    withPage("/activity", {}, async ({ page }) => {
      const bar = page.getByTestId("activity-bar");
      assert.equal(await bar.getAttribute("data-expanded"), "false");
      assert.equal(Math.round((await page.locator(".ph-activity-pane").boundingBox()).width), 56);
      await page.getByTestId("activity-item-dashboard").hover();
      assert.equal(await page.getByRole("tooltip").innerText(), "Products");
    }));

  it("expanded when the stored state says so, with the section heading and labels", () =>
    withPage("/activity", { storage: { "corvane:launcher-activity-bar-expanded": "true" } }, async ({ page }) => {
      assert.equal(await page.getByTestId("activity-bar").getAttribute("data-expanded"), "true");
      assert.equal(Math.round((await page.locator(".ph-activity-pane").boundingBox()).width), 200);
      assert.equal(await page.locator(".ph-activity-heading").innerText(), "CORVANE");
      assert.equal(await page.locator(".ph-activity-heading").getAttribute("data-active"), "true");
      assert.equal(await page.getByTestId("activity-item-activity").innerText(), "Activity");
    }));

  it("on a narrow viewport opens as an overlay that traps the focus and closes on Escape", () =>
    withPage("/", { storage: { "corvane:launcher-activity-bar-expanded": "true" } }, async ({ page }) => {
      assert.equal(await page.getByTestId("app-shell").getAttribute("data-layout"), "workspace");
      await page.setViewportSize({ width: 700, height: 760 });
      const overlay = page.getByRole("dialog", { name: "Activity bar" });
      await overlay.waitFor();
      assert.equal(await page.getByTestId("app-shell").getAttribute("data-layout"), "compact");
      assert.equal(await page.locator(".ph-activity-pane").count(), 0);
      const focused = () => page.evaluate(() => document.activeElement?.getAttribute("data-testid"));
      assert.equal(await focused(), "activity-item-dashboard");
      await page.keyboard.press("Tab");
      assert.equal(await focused(), "activity-item-activity");
      await page.keyboard.press("Tab");
      assert.equal(await focused(), "activity-item-dashboard");
      await page.keyboard.press("Shift+Tab");
      assert.equal(await focused(), "activity-item-activity");
      await page.keyboard.press("Escape");
      await overlay.waitFor({ state: "detached" });
    }));

  it("on a narrow viewport with the bar collapsed shows neither pane nor overlay", () =>
    withPage("/", { viewport: { width: 700, height: 760 } }, async ({ page }) => {
      assert.equal(await page.getByTestId("app-shell").getAttribute("data-layout"), "compact");
      assert.equal(await page.locator(".ph-activity-pane").count(), 0);
      assert.equal(await page.getByRole("dialog").count(), 0);
    }));
});

describe("title bar and window controls", () => {
  it("inside the shell each control calls its window command", () =>
    withPage("/settings", {}, async ({ page }) => {
      for (const [name, cmd] of [
        ["Minimize", "plugin:window|minimize"],
        ["Maximize", "plugin:window|toggle_maximize"],
        ["Close", "plugin:window|close"],
      ]) {
        await page.getByRole("button", { name, exact: true }).click();
        const made = await calls(page, cmd);
        assert.deepEqual(made, [{ cmd, args: { label: "main" } }], name);
      }
    }));

  it("a press on the bar starts dragging the window, a press on its link does not", () =>
    withPage("/settings", {}, async ({ page }) => {
      const bar = await page.locator(".ph-titlebar-fill").boundingBox();
      await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      assert.equal((await calls(page, "plugin:window|start_dragging")).length, 1);
      assert.equal(await page.getByTestId("titlebar").getAttribute("data-corvane-drag-region"), "");
      await page.evaluate(() => (window.__sameDocument = true));
      await page.getByRole("link", { name: "Corvane home" }).click();
      await page.waitForURL((u) => u.pathname === "/");
      assert.equal((await calls(page, "plugin:window|start_dragging")).length, 1);
      assert.equal(await page.evaluate(() => window.__sameDocument), true);
    }));

  for (const [label, options] of [
    ["outside the shell", { shell: false }],
    ["on an Apple platform", { platform: "MacIntel" }],
    ["on an iPad", { platform: "iPad" }],
  ]) {
    it(`shows no window buttons ${label}`, () =>
      withPage("/", options, async ({ page }) => {
        assert.equal(await page.getByTestId("window-controls").count(), 0);
        assert.equal(await page.getByRole("link", { name: "Corvane home" }).count(), 1);
      }));
  }

  it("the breadcrumb links its parents and marks the current page", () =>
    withPage("/settings/bridges", {}, async ({ page }) => {
      const crumbs = page.getByTestId("breadcrumb");
      assert.equal(await crumbs.getByRole("link", { name: "Settings" }).getAttribute("href"), "/settings");
      assert.equal(await crumbs.locator('[aria-current="page"]').innerText(), "Bridges");
    }));
});

describe("status bar", () => {
  for (const [ports, count] of [
    [[], 0],
    [[5050], 4],
    [[5101], 1],
    [[5100, 5103], 2],
  ]) {
    it(`reads "${count} running" with ports ${JSON.stringify(ports)} answering`, () =>
      withPage("/", { shell: { reachablePorts: ports } }, async ({ page }) => {
        await page.waitForFunction(() => window.__double.calls.filter((c) => c.cmd === "corvane_health_probe").length >= 5);
        await page.locator(`[data-testid="status-running-count"][data-count="${count}"]`).waitFor();
        assert.equal(await text(page, "status-running-count"), `${count} running`);
        const probed = (await calls(page, "corvane_health_probe")).map((c) => c.args.port);
        assert.deepEqual(probed.slice(0, 5), [5050, 5103, 5100, 5101, 5102]);
      }));
  }

  // Health probes wait until the test lets them through, so the state before the first pass can be seen.
  const holdProbes = (page) =>
    page.addInitScript(() => {
      const api = window.__CORVANE__;
      const base = api.invoke;
      let go;
      const gate = new Promise((resolve) => (go = resolve));
      window.__letProbesThrough = () => go();
      api.invoke = (cmd, args) => (cmd === "corvane_health_probe" ? gate.then(() => base(cmd, args)) : base(cmd, args));
    });
  const bridgeIs = (page, status, shown) =>
    page.locator(`[data-testid="status-bridge"][data-status="${status}"]`, { hasText: shown }).waitFor();

  // The dot's colour, and the theme's colours it may take.
  const dotColour = (page) =>
    page.evaluate(() => {
      const probe = document.createElement("span");
      document.body.append(probe);
      const rgb = (token) => {
        probe.style.color = `rgb(${getComputedStyle(document.documentElement).getPropertyValue(token)})`;
        return getComputedStyle(probe).color;
      };
      const seen = { dot: getComputedStyle(document.querySelector(".ph-bridge-dot")).backgroundColor, error: rgb("--status-error"), neutral: rgb("--text-secondary") };
      probe.remove();
      return seen;
    });

  it("the Bridge text follows the health poller: checking before its first pass, then with nothing installed no Bridge to expect, online once one answers", () =>
    withPage("/", { prepare: holdProbes }, async ({ page }) => {
      await bridgeIs(page, "checking", "Checking…");
      // Nothing is claimed before the health check has answered: no count, no Bridge state.
      assert.equal(await page.getByTestId("status-running-count").count(), 0);
      for (const claim of ["Bridge online", "Bridge offline", "No Bridge yet", "Bridge connecting…"]) assert.equal(await page.getByText(claim).count(), 0, claim);
      const checking = await dotColour(page);
      assert.equal(checking.dot, checking.neutral, "a neutral dot while checking");
      await screenshot(page, "status-bar-checking");
      await expectNoA11yViolations(page, "the status bar while checking");
      await page.evaluate(() => window.__letProbesThrough());
      // A fresh start: no product is installed, so no Bridge is expected, which is no fault.
      await bridgeIs(page, "none", "No Bridge yet");
      const colours = await dotColour(page);
      assert.equal(colours.dot, colours.neutral, "a neutral dot");
      assert.notEqual(colours.dot, colours.error, "not red");
      assert.equal(await page.getByText("Bridge offline").count(), 0);
      // The state is the status bar's alone: no banner over the page.
      assert.equal(await page.getByTestId("bridge-banner").count(), 0);
      assert.equal(await page.getByText("Can't reach the Bridge").count(), 0);
      await screenshot(page, "status-bar-no-bridge-yet");
      await expectNoA11yViolations(page, "the status bar with nothing installed");
      await page.evaluate(() => window.__double.setReachable([5102]));
      await bridgeIs(page, "online", "Bridge online");
      assert.equal(await text(page, "status-running-count"), "1 running");
      await page.evaluate(() => window.__double.setReachable([]));
      await bridgeIs(page, "none", "No Bridge yet");
    }));

  it("an installed product's status waits for the install check: checking, never \"No Bridge yet\", until it answers", () =>
    withPage("/whats-new", {
      prepare: (page) =>
        page.addInitScript(() => {
          const api = window.__CORVANE__;
          const base = api.invoke;
          let answer;
          const held = new Promise((resolve) => (answer = resolve));
          window.__answerInstallChecks = () => answer("installed");
          api.invoke = (cmd, args) => (cmd === "is_installed" ? (base(cmd, args), held) : base(cmd, args));
        }),
    }, async ({ page }) => {
      await page.waitForFunction(() => window.__double.calls.filter((c) => c.cmd === "corvane_health_probe").length >= 5);
      await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "is_installed"));
      await bridgeIs(page, "checking", "Checking…");
      assert.equal(await page.getByText("No Bridge yet").count(), 0);
      assert.equal(await text(page, "status-running-count"), "0 running");
      await page.evaluate(() => window.__answerInstallChecks());
      await bridgeIs(page, "offline", "Bridge offline");
    }));

  it("a program that holds a Bridge port and is no Bridge is never called running; the status bar names the port", () =>
    withPage("/", { shell: { foreignPorts: [5100], answers: { is_installed: { value: "not-installed" } } } }, async ({ page }) => {
      await page.getByTestId("status-ports-in-use").filter({ hasText: "Port 5100 is in use by another program" }).waitFor();
      await bridgeIs(page, "none", "No Bridge yet");
      assert.equal(await text(page, "status-running-count"), "0 running");
      assert.equal(await page.getByText("Bridge online").count(), 0);
      await screenshot(page, "status-bar-port-in-use");
      await expectNoA11yViolations(page, "the status bar with a port in use");
      // Two ports held, and one released while a real Bridge answers on another.
      await page.evaluate(() => window.__double.setForeign([5100, 5101]));
      await page.getByTestId("status-ports-in-use").filter({ hasText: "Ports 5100 and 5101 are in use by other programs" }).waitFor();
      await page.evaluate(() => {
        window.__double.setForeign([]);
        window.__double.setReachable([5102]);
      });
      await bridgeIs(page, "online", "Bridge online");
      assert.equal(await page.getByTestId("status-ports-in-use").count(), 0);
      assert.equal(await text(page, "status-running-count"), "1 running");
    }));

  // A product known to be installed expects its Bridge: found by the page's installation check, or installed by the launcher.
  for (const [label, path, options] of [
    ["found installed by the page's check", "/activity", { shell: { answers: { is_installed: { value: "installed" } } } }],
    ["installed by the launcher", "/whats-new", { storage: { "corvane:launcher:installed-versions": JSON.stringify({ drume: "0.2.0" }) } }],
  ]) {
    it(`with a product ${label} and no Bridge answering, the status bar reads a red "Bridge offline"`, () =>
      withPage(path, options, async ({ page }) => {
        await bridgeIs(page, "offline", "Bridge offline");
        const colours = await dotColour(page);
        assert.equal(colours.dot, colours.error, "a red dot");
        assert.equal(await page.getByText("No Bridge yet").count(), 0);
        await screenshot(page, `status-bar-bridge-offline-${path.slice(1)}`);
        await expectNoA11yViolations(page, `the status bar with a product ${label}`);
      }));
  }

  // Every text the status bar's version ever shows, from the page's first render on,
  // and the version call held until the test answers it.
  const watchVersion = (page) =>
    page.addInitScript(() => {
      window.__versionTexts = [];
      new MutationObserver(() => {
        const text = document.querySelector('[data-testid="status-version"]')?.textContent;
        if (text !== undefined && window.__versionTexts.at(-1) !== text) window.__versionTexts.push(text);
      }).observe(document, { subtree: true, childList: true, characterData: true });
      let answer;
      const held = new Promise((resolve) => (answer = resolve));
      window.__answerVersion = (v) => answer(v);
      window.__CORVANE__.app.getVersion = () => {
        window.__double.calls.push({ cmd: "plugin:app|version", args: {} });
        return held;
      };
    });
  // The page as the program serves it: the version written into its placeholder.
  const servedWithVersion = (version) => (page) =>
    page.route(/\/(index\.html)?(\?.*)?$/, async (route) => {
      const served = await route.fetch();
      await route.fulfill({ response: served, body: (await served.text()).replaceAll("__CORVANE_APP_VERSION__", version) });
    });

  it("names the version the page was served with from its first render, without asking for it", () =>
    withPage(
      "/",
      {
        prepare: async (page) => {
          await watchVersion(page);
          await servedWithVersion("0.2.0-beta.1")(page);
        },
      },
      async ({ page }) => {
        await bridgeIs(page, "none", "No Bridge yet");
        assert.deepEqual(await page.evaluate(() => window.__versionTexts), ["Corvane v0.2.0-beta.1"]);
        assert.deepEqual(await calls(page, "plugin:app|version"), []);
      },
    ));

  it("a page served without the version names none until the shell does, and never another", () =>
    withPage("/", { prepare: watchVersion }, async ({ page }) => {
      await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "plugin:app|version"));
      assert.equal(await text(page, "status-version"), "Corvane");
      await expectNoA11yViolations(page, "the status bar before the version is known");
      await page.evaluate(() => window.__answerVersion("0.2.0-beta.1"));
      await page.getByTestId("status-version").filter({ hasText: "Corvane v0.2.0-beta.1" }).waitFor();
      assert.deepEqual(await page.evaluate(() => window.__versionTexts), ["Corvane", "Corvane v0.2.0-beta.1"]);
    }));

  it("shows the palette hint and the program's version", () =>
    withPage("/", { shell: { reachablePorts: [5050], answers: { "plugin:app|version": { value: "0.2.0-beta.1" } } } }, async ({ page }) => {
      await bridgeIs(page, "online", "Bridge online");
      assert.equal(await page.getByTestId("status-palette-hint").textContent(), "Command palette Ctrl K");
      await page.getByTestId("status-version").filter({ hasText: "Corvane v0.2.0-beta.1" }).waitFor();
      assert.equal(await page.getByTestId("bridge-banner").count(), 0);
    }));

  const proxy = JSON.stringify({ scheme: "http", host: "proxy.corp.example", port: 3128 });
  for (const [label, storage, offline, mode, shown] of [
    ["no proxy", {}, false, "direct", "Direct"],
    ["a stored proxy", { "corvane:launcher:proxy": proxy }, false, "proxied", "Proxied"],
    ["a proxy whose host holds @", { "corvane:launcher:proxy": JSON.stringify({ scheme: "http", host: "a@b", port: 1 }) }, false, "direct", "Direct"],
    ["offline with a proxy", { "corvane:launcher:proxy": proxy }, true, "zero-egress", "Zero-egress"],
  ]) {
    it(`egress mode with ${label} is ${shown}`, () =>
      withPage("/", { storage }, async ({ page, context }) => {
        if (offline) await context.setOffline(true);
        const egress = page.locator(`[data-testid="status-egress"][data-mode="${mode}"]`);
        await egress.waitFor();
        assert.equal(await egress.innerText(), shown);
        if (offline) await context.setOffline(false);
      }));
  }

  it("the egress mode follows the proxy saved and cleared in Settings, without a reload", () =>
    withPage("/settings?tab=enterprise", { storage: { "corvane:launcher:first-visit-seen": "1" } }, async ({ page }) => {
      const egress = (mode) => page.locator(`[data-testid="status-egress"][data-mode="${mode}"]`);
      await egress("direct").waitFor();
      const loaded = await page.evaluate(() => performance.timeOrigin);
      await page.getByLabel("Host").fill("127.0.0.1");
      await page.getByLabel("Port").fill("9");
      await page.getByRole("button", { name: "Save proxy" }).click();
      await page.getByRole("status").filter({ hasText: "Saved." }).waitFor();
      await egress("proxied").waitFor();
      assert.equal(await page.getByTestId("status-egress").innerText(), "Proxied");
      await expectNoA11yViolations(page, "the status bar after a proxy is saved");
      await screenshot(page, "status-bar-proxied-after-save");
      await page.getByTestId("status-egress").hover();
      assert.equal(await page.getByRole("tooltip").innerText(), "Egress via the configured proxy");
      await page.getByRole("button", { name: "Use direct connection" }).click();
      await egress("direct").waitFor();
      assert.equal(await page.getByTestId("status-egress").innerText(), "Direct");
      assert.equal(await page.evaluate(() => performance.timeOrigin), loaded, "the same page load throughout");
    }));

  it("the egress mode follows the online state", () =>
    withPage("/", {}, async ({ page, context }) => {
      await context.setOffline(true);
      await page.locator('[data-testid="status-egress"][data-mode="zero-egress"]').waitFor();
      await page.getByTestId("status-egress").hover();
      assert.equal(await page.getByRole("tooltip").innerText(), "Air-gapped: no network egress");
      await context.setOffline(false);
      await page.locator('[data-testid="status-egress"][data-mode="direct"]').waitFor();
    }));
});

describe("keyboard shortcuts", () => {
  const palette = (page) => page.getByTestId("launcher-root").getAttribute("data-palette");

  it("Control+K toggles the palette, in text fields too", () =>
    withPage("/", {}, async ({ page }) => {
      assert.equal(await palette(page), "closed");
      await page.keyboard.press("Control+k");
      assert.equal(await palette(page), "open");
      await page.keyboard.press("Control+K");
      assert.equal(await palette(page), "closed");
      await page.evaluate(() => {
        const input = document.createElement("input");
        input.id = "probe-field";
        document.getElementById("main-content").append(input);
      });
      await page.locator("#probe-field").focus();
      await page.keyboard.press("Control+k");
      assert.equal(await palette(page), "open");
    }));

  it("Control+, opens the settings, but not while typing or with Shift or Alt", () =>
    withPage("/activity", {}, async ({ page }) => {
      await page.evaluate(() => {
        const input = document.createElement("input");
        input.id = "probe-field";
        document.getElementById("main-content").append(input);
      });
      await page.locator("#probe-field").focus();
      await page.keyboard.press("Control+Comma");
      await page.keyboard.press("Control+Shift+Comma");
      assert.equal(new URL(page.url()).pathname, "/activity");
      await page.locator("#probe-field").blur();
      await page.keyboard.press("Control+Alt+Comma");
      assert.equal(new URL(page.url()).pathname, "/activity");
      await page.evaluate(() => (window.__sameDocument = true));
      await page.keyboard.press("Control+Comma");
      await page.waitForURL((u) => u.pathname === "/settings");
      assert.equal(await page.evaluate(() => window.__sameDocument), true);
    }));

  it("Control+B, Control+J and Control+Alt+B do nothing", () =>
    withPage("/", {}, async ({ page }) => {
      for (const keys of ["Control+b", "Control+j", "Control+Alt+b"]) await page.keyboard.press(keys);
      assert.equal(await page.getByTestId("activity-bar").getAttribute("data-expanded"), "false");
      assert.equal(new URL(page.url()).pathname, "/");
      assert.equal(await palette(page), "closed");
    }));
});

describe("high contrast and screenshots", () => {
  const channels = (page, token) =>
    page.evaluate((t) => getComputedStyle(document.querySelector("[data-testid=app-shell]")).getPropertyValue(t).trim(), token);

  it("applies the stored high-contrast state at mount", () =>
    withPage("/", { storage: { "corvane:shell:high-contrast": "true" } }, async ({ page }) => {
      assert.equal(await page.locator("html").getAttribute("data-contrast"), "high");
      assert.equal(await channels(page, "--text-secondary"), "222 220 214");
      assert.equal(await channels(page, "--border-default"), "102 102 116");
      await screenshot(page, "shell-high-contrast");
    }));

  it("keeps the default contrast otherwise and takes the slate accent", () =>
    withPage("/", { storage: { "corvane:shell:high-contrast": "no" } }, async ({ page }) => {
      assert.equal(await page.locator("html").getAttribute("data-contrast"), null);
      assert.equal(await channels(page, "--text-secondary"), "189 185 177");
      assert.equal(await page.getByTestId("app-shell").getAttribute("data-product-accent"), "slate");
      assert.equal(await channels(page, "--shell-accent-current-rgb"), "148 163 184");
      await screenshot(page, "shell-dark");
    }));

  it("renders on light surfaces", () =>
    withPage("/activity", { storage: { "corvane:launcher-activity-bar-expanded": "true" } }, async ({ page }) => {
      await page.evaluate(() => document.documentElement.classList.add("ph-on-light"));
      assert.equal(await channels(page, "--surface-app"), "255 255 255");
      await screenshot(page, "shell-light");
    }));

  it("the not-found view", () =>
    withPage("/nowhere", {}, async ({ page }) => {
      await screenshot(page, "shell-not-found");
      await expectNoA11yViolations(page, "the not-found view");
    }));
});
