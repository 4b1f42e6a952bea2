// The command palette on the shipped pages: opening with Ctrl K, the filter
// and its prefixes, the keys, running an entry, and the help form it opens.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, expectNoA11yViolations, openPage, screenshot, startSuite } from "./harness.mjs";
import { artifact, gridReady, makeWithDashboard, manifest, SESSION } from "./dashboard-fixtures.mjs";

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite?.close();
});

// A returning visitor whose tour is over: nothing else opens over the page.
const SEEN = {
  "corvane:launcher:first-visit-seen": "1",
  "launcher:coach:home": JSON.stringify({ status: "completed", step: 4 }),
};

async function withPage(path, fn, options = {}) {
  const view = await openPage(suite, path, { storage: SEEN, ...options });
  try {
    await fn(view);
    assert.deepEqual(view.problems, [], "no script errors or policy refusals");
    assert.deepEqual(view.foreign, [], "nothing is loaded from outside the program");
  } finally {
    await view.close();
  }
}

// Someone is signed in: the palette offers "Sign out".
const SIGNED_IN = { shell: { answers: { get_session: { value: SESSION } } } };

const palette = (page) => page.getByRole("dialog", { name: "Command palette" });
const input = (page) => page.getByRole("combobox", { name: "Command" });
const rows = (page) => page.getByRole("option");
const selectedId = (page) => input(page).getAttribute("aria-activedescendant");

async function openPalette(page) {
  await page.keyboard.press("Control+k");
  await palette(page).waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "combobox");
}

// Records, on the body, every Escape and whether an overlay had marked it handled,
// and on the window whether any Escape got past the overlay at all.
const watchEscapes = (page) =>
  page.evaluate(() => {
    window.__escapes = { marked: [], window: 0 };
    document.body.addEventListener("keydown", (e) => e.key === "Escape" && window.__escapes.marked.push(e.defaultPrevented));
    window.addEventListener("keydown", (e) => e.key === "Escape" && (window.__escapes.window += 1));
  });

describe("command palette", () => {
  it("Ctrl K opens it empty, focused, on the first row; Up wraps to the last row, Down back", () =>
    withPage("/", async ({ page }) => {
      await openPalette(page);
      await page.locator("#command-sign-out").waitFor();
      assert.equal(await input(page).inputValue(), "");
      assert.equal(await input(page).getAttribute("placeholder"), "Open a product or run a command…");
      assert.deepEqual(await rows(page).allInnerTexts().then((t) => t.map((s) => s.split("\n")[0])), [
        "Open Kessary", "Open Sorrin", "Open Brisel", "Open Drume", "Home", "What's new", "Settings", "Help", "Sign out",
      ]);
      assert.equal(await selectedId(page), "command-open-kessary");
      assert.equal(await page.locator("#command-open-kessary").getAttribute("aria-selected"), "true");
      await screenshot(page, "palette-open");
      await expectNoA11yViolations(page, "the open palette");
      await page.keyboard.press("ArrowUp");
      assert.equal(await selectedId(page), "command-sign-out");
      await page.keyboard.press("ArrowDown");
      assert.equal(await selectedId(page), "command-open-kessary");
      await page.keyboard.press("ArrowDown");
      assert.equal(await selectedId(page), "command-open-sorrin");
      // Typing with the second row selected keeps it; a list shorter than that pulls it up.
      await page.keyboard.type("settings");
      assert.equal(await selectedId(page), "command-settings");
    }, SIGNED_IN));

  it("offers no Sign out to a signed-out user, and offers it once they sign in", () =>
    withPage("/", async ({ page }) => {
      await page.getByRole("button", { name: "Sign in with Corvane" }).waitFor();
      await openPalette(page);
      await page.keyboard.type("account");
      await page.getByText("No commands match.").waitFor();
      await page.keyboard.press("Control+a");
      await page.keyboard.press("Backspace");
      assert.deepEqual(await rows(page).allInnerTexts().then((t) => t.map((s) => s.split("\n")[0])).then((l) => l.at(-1)), "Help");
      await expectNoA11yViolations(page, "the palette of a signed-out user");
      await page.evaluate((session) => window.__double.answer("get_session", { value: session }), SESSION);
      await page.evaluate(() => window.__double.emit("cloud-auth-changed", { type: "Connected", email: "ada@example.com" }));
      await page.locator("#command-sign-out").waitFor();
    }));

  it("filters by label and hint; a prefix shows its chip, the rest is searched verbatim", () =>
    withPage("/", async ({ page }) => {
      await openPalette(page);
      await page.keyboard.type("launcher");
      assert.deepEqual(await rows(page).evaluateAll((r) => r.map((el) => el.id)), [
        "command-home", "command-whats-new", "command-settings", "command-help",
      ]);
      await input(page).fill(">set");
      assert.equal(await page.getByTestId("palette-mode-chip").innerText(), "COMMANDS");
      assert.deepEqual(await rows(page).evaluateAll((r) => r.map((el) => el.id)), ["command-settings"]);
      await input(page).fill("> set");
      assert.equal(await rows(page).count(), 0);
      assert.equal(await page.getByTestId("palette-empty").innerText(), "No commands match.");
      await input(page).fill("@");
      assert.equal(await page.getByTestId("palette-mode-chip").innerText(), "SYMBOLS");
      assert.equal(await page.getByTestId("palette-empty").innerText(), "No symbols match.");
      await screenshot(page, "palette-symbols");
      await expectNoA11yViolations(page, "the palette in symbols mode");
      await input(page).fill("?");
      const legend = page.getByTestId("palette-legend");
      assert.equal(await legend.getByRole("heading").innerText(), "PREFIX LEGEND".toUpperCase());
      const legendText = await legend.innerText();
      for (const line of ["Filter to commands only.", "Filter to symbols (recent sessions, populations, etc.).", "Show this help legend.", "(none)", "Search across every entry."]) {
        assert.ok(legendText.includes(line), `legend shows ${line}`);
      }
      // Only keys that do something here: the launcher binds none that lists the shortcuts.
      for (const line of ["Ctrl /", "Show all keyboard shortcuts."]) assert.ok(!legendText.includes(line), `legend has no ${line}`);
      await screenshot(page, "palette-legend");
      await expectNoA11yViolations(page, "the palette legend");
    }));

  it("Escape with a mode clears it and stays open; without one it closes; neither gets past", () =>
    withPage("/", async ({ page }) => {
      await openPalette(page);
      await watchEscapes(page);
      await page.keyboard.type(">se");
      await page.keyboard.press("Escape");
      assert.equal(await input(page).inputValue(), "");
      assert.equal(await palette(page).isVisible(), true);
      assert.equal(await page.getByTestId("palette-mode-chip").count(), 0);
      await page.keyboard.type("kes");
      await page.keyboard.press("Escape");
      await palette(page).waitFor({ state: "detached" });
      assert.deepEqual(await page.evaluate(() => window.__escapes), { marked: [true, true], window: 0 });
      // The page's own Escape (nothing open) is not marked.
      await page.keyboard.press("Escape");
      assert.deepEqual(await page.evaluate(() => window.__escapes), { marked: [true, true, false], window: 1 });
    }));

  it("Ctrl K pressed the moment the window first shows its frame opens it", () =>
    withPage("/", async ({ page }) => {
      await palette(page).waitFor();
    }, {
      // The key arrives in the same turn as the frame's first markup, before
      // any later work the page schedules.
      prepare: (page) =>
        page.addInitScript(() => {
          const seen = new MutationObserver(() => {
            if (!document.querySelector('[data-testid="app-shell"]')) return;
            seen.disconnect();
            window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true }));
          });
          seen.observe(document, { childList: true, subtree: true });
        }),
    }));

  it("Ctrl K twice opens and closes it; it works from a text field too", () =>
    withPage("/", async ({ page }) => {
      await openPalette(page);
      await page.keyboard.press("Control+K");
      await palette(page).waitFor({ state: "detached" });
      await openPalette(page);
      await input(page).fill("help");
      await page.keyboard.press("Control+k");
      await palette(page).waitFor({ state: "detached" });
      // Opening again starts over.
      await openPalette(page);
      assert.equal(await input(page).inputValue(), "");
      assert.equal(await selectedId(page), "command-open-kessary");
    }));

  it("Enter on Open Kessary closes the palette first, then opens the installed product's scheme", () =>
    withPage("/", async ({ page }) => {
      await page.evaluate(() => {
        const inner = window.__CORVANE__.invoke;
        window.__openedWhilePaletteShown = [];
        window.__CORVANE__.invoke = (cmd, args) => {
          if (cmd === "open_product_url") window.__openedWhilePaletteShown.push(!!document.querySelector('[data-testid="command-palette"]'));
          return inner(cmd, args);
        };
      });
      await openPalette(page);
      await page.keyboard.type("open k");
      assert.equal(await selectedId(page), "command-open-kessary");
      await page.keyboard.press("Enter");
      await palette(page).waitFor({ state: "detached" });
      await page.waitForFunction(() => window.__openedWhilePaletteShown.length === 1);
      assert.deepEqual(await page.evaluate(() => window.__openedWhilePaletteShown), [false]);
      assert.deepEqual(await calls(page, "open_product_url"), [{ cmd: "open_product_url", args: { url: "corvane-kessary://" } }]);
      assert.ok((await calls(page, "is_installed")).some((c) => c.args.bundleId === "com.corvane.ai.kessary"), "asked whether it is installed");
      assert.equal(await page.getByRole("dialog").count(), 0, "no install is offered");
    }, { shell: { answers: { is_installed: { value: "installed" } } } }));

  it("Open Kessary for a product that is not installed offers to install it, as its card does, and opens nothing", () =>
    withPage("/", async ({ page }) => {
      await openPalette(page);
      await page.keyboard.type("open k");
      await page.keyboard.press("Enter");
      await palette(page).waitFor({ state: "detached" });
      const install = page.getByRole("dialog", { name: "Install Kessary" });
      await install.waitFor();
      await screenshot(page, "palette-open-not-installed");
      await expectNoA11yViolations(page, "the install dialog opened from the palette");
      assert.deepEqual(await calls(page, "open_product_url"), []);
      await page.keyboard.press("Escape");
      await install.waitFor({ state: "detached" });
      assert.deepEqual(await calls(page, "open_product_url"), []);
    }, { shell: { answers: { is_installed: { value: "not-installed" } } } }));

  it("a click runs a row: Settings navigates on the client side, Sign out signs out", () =>
    withPage("/", async ({ page }) => {
      await page.evaluate(() => (window.__sameDocument = true));
      await openPalette(page);
      await page.locator("#command-whats-new").hover();
      assert.equal(await selectedId(page), "command-whats-new");
      await page.locator("#command-settings").click();
      await page.waitForURL((u) => u.pathname === "/settings");
      assert.equal(await palette(page).count(), 0);
      await openPalette(page);
      await page.keyboard.type("sign");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "sign_out"));
      assert.equal(await page.evaluate(() => window.__sameDocument), true);
    }, SIGNED_IN));
});

describe("help and feedback form (shipped build)", () => {
  it("opens from the palette, needs ten characters, says feedback is not configured and offers no retry", () =>
    withPage("/sign-in", async ({ page }) => {
      await openPalette(page);
      await page.keyboard.type("help");
      await page.keyboard.press("Enter");
      const form = page.getByRole("dialog", { name: "Help & feedback" });
      await form.waitFor();
      assert.equal(await page.getByTestId("help-attached-app").innerText(), "Corvane");
      // The program's own version, as the shell reports it.
      assert.equal(await page.getByTestId("help-attached-version").innerText(), "0.1.3");
      assert.equal(await page.getByTestId("help-attached-os").innerText(), "linux");
      assert.equal(await page.getByTestId("help-attached-route").innerText(), "/sign-in");
      const send = form.getByRole("button", { name: "Send feedback" });
      await form.getByRole("textbox", { name: /Message/ }).fill("123456789    ");
      assert.equal(await send.isDisabled(), true);
      await form.getByRole("textbox", { name: /Message/ }).fill("1234567890");
      assert.equal(await send.isDisabled(), false);
      await screenshot(page, "help-form");
      await expectNoA11yViolations(page, "the help form");
      await send.click();
      assert.equal(await form.getByRole("alert").innerText(), "Feedback isn't configured for this build. Please email us instead.");
      // Sending again can never work in this build: no button offers to.
      assert.equal(await form.getByTestId("help-submit").count(), 0);
      assert.equal(await form.getByRole("button", { name: "Try again" }).count(), 0);
      await page.keyboard.press("Enter");
      assert.equal(await form.getByRole("alert").innerText(), "Feedback isn't configured for this build. Please email us instead.");
      await screenshot(page, "help-form-not-configured");
      await expectNoA11yViolations(page, "the help form's error");
      await watchEscapes(page);
      await page.keyboard.press("Escape");
      await form.waitFor({ state: "detached" });
      assert.deepEqual(await page.evaluate(() => window.__escapes), { marked: [true], window: 0 });
      assert.equal(new URL(page.url()).pathname, "/sign-in");
    }, { shell: { answers: { "plugin:app|version": { value: "0.1.3" } } } }));
});

describe("welcome and tour on the signed-in dashboard", () => {
  const withDashboard = makeWithDashboard(() => suite);
  const mark = (page) => page.getByTestId("coach-mark");

  it("a first visit's welcome, then the tour at the dashboard's grid and its first Open button", () =>
    withDashboard("/", { onboarded: false, installed: { kessary: "installed" }, stable: manifest("0.1.0", [artifact("kessary")]) }, async ({ page }) => {
      const welcome = page.getByRole("dialog", { name: "Welcome to Corvane" });
      await welcome.waitFor();
      await welcome.getByRole("button", { name: "Skip for now" }).click();
      await welcome.waitFor({ state: "detached" });
      await gridReady(page);
      await mark(page).waitFor();
      assert.equal(await mark(page).getByRole("heading").innerText(), "Your products live here");
      const anchoredGrid = await page.locator('[data-coach-anchor="true"]').evaluate((el) => !!el.querySelector('[data-testid^="product-card-"]'));
      assert.equal(anchoredGrid, true, "the grid of product cards is the anchor");
      await screenshot(page, "dashboard-coach-step-1");
      await expectNoA11yViolations(page, "the dashboard's first coach step");
      await mark(page).getByRole("button", { name: "Next" }).click();
      assert.equal(await mark(page).getByRole("heading").innerText(), "Open installs it first, if needed");
      const openButton = page.getByTestId("product-card-kessary").getByRole("button", { name: "Open" });
      assert.equal(await openButton.getAttribute("data-coach-anchor"), "true");
      await mark(page).getByRole("button", { name: "Next" }).click();
      assert.equal(await mark(page).getByRole("heading").innerText(), "Sign in once, unlock every app");
      assert.ok((await page.locator('[data-coach-anchor="true"]').innerText()).includes("Sign out"), "the header's actions");
      await screenshot(page, "dashboard-coach-step-3");
    }));
});
