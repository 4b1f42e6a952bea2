// The controls behave like one program: after an overlay closes, or the control
// that held the focus goes busy or away, the keyboard focus is somewhere useful
// (never the document body); long texts stay inside their cards; and no native
// tooltip is left to outlive the step that showed it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { expectNoA11yViolations, holdRelay, openPage, screenshot, startSuite } from "./harness.mjs";
import { startFixtureSuite } from "./palette-fixture.mjs";

// A returning visitor whose tour is over: nothing opens over the page by itself.
const SEEN = {
  "corvane:launcher:first-visit-seen": "1",
  "launcher:coach:home": JSON.stringify({ status: "completed", step: 4 }),
};

async function within(suite, path, options, fn) {
  const view = await openPage(suite, path, options);
  try {
    await fn(view);
    assert.deepEqual(view.problems, [], "no script errors or policy refusals");
  } finally {
    await view.close();
  }
}

/** What holds the focus: the element's test id, id or tag. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    return el.dataset.testid ?? (el.id || el.tagName.toLowerCase());
  });

describe("focus on the shipped pages", () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    await suite?.close();
  });

  it("the palette opened from nowhere in particular leaves the focus on the main region", () =>
    within(suite, "/settings?tab=account", { storage: SEEN }, async ({ page }) => {
      await page.getByTestId("settings-account-tab").waitFor();
      assert.equal(await focused(page), "body");
      await page.keyboard.press("Control+k");
      await page.getByRole("dialog", { name: "Command palette" }).waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "Command palette" }).waitFor({ state: "detached" });
      assert.equal(await focused(page), "main-content");
      // Tab goes on from the page's content, not from the top of the window.
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.getElementById("main-content").contains(document.activeElement)), true);
    }));

  it("the palette gives the focus back to the control it was opened from; running an entry leaves it on the main region", () =>
    within(suite, "/settings?tab=account", { storage: SEEN }, async ({ page }) => {
      const general = page.getByRole("tab", { name: "General" });
      await general.focus();
      await page.keyboard.press("Control+k");
      await page.getByRole("dialog", { name: "Command palette" }).waitFor();
      await page.keyboard.press("Escape");
      assert.equal(await general.evaluate((el) => el === document.activeElement), true);
      // Running an entry moves to another page: the control it came from is gone.
      await page.keyboard.press("Control+k");
      await page.getByRole("combobox", { name: "Command" }).fill("What's new");
      await page.keyboard.press("Enter");
      await page.waitForURL((u) => u.pathname === "/whats-new");
      await page.waitForFunction(() => document.activeElement?.id === "main-content");
    }));

  it("sign-in keeps the focus on its button while the browser opens and after a failure; a long error wraps inside the card", () =>
    within(suite, "/sign-in", { storage: SEEN }, async ({ page }) => {
      await holdRelay(page);
      const button = page.getByRole("button", { name: "Sign in with Corvane" });
      await button.focus();
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "Opening browser…" }).waitFor();
      assert.equal(await focused(page), "sign-in-button");
      const url = `https://account.corvane.ai/auth/relay/start?redirect_after=%2Fdashboard&state=${"a1b2c3d4".repeat(12)}`;
      await page.evaluate((url) => window.__settleRelay(`Failed to open browser: the opener refused ${url}`), url);
      const alert = page.getByRole("alert");
      await alert.waitFor();
      assert.equal(await focused(page), "sign-in-button");
      const card = await page.locator(".launcher-sign-in-card").boundingBox();
      const text = await alert.boundingBox();
      assert.ok(text.x + text.width <= card.x + card.width, `the error (right edge ${text.x + text.width}) stays inside the card (${card.x + card.width})`);
      assert.equal(await alert.evaluate((el) => el.scrollWidth <= el.clientWidth), true, "nothing runs past the error's box");
      await screenshot(page, "controls-sign-in-long-error");
      await expectNoA11yViolations(page, "sign-in with a long error");
    }));
});

describe("focus and tooltips around the onboarding", () => {
  let suite;
  before(async () => {
    suite = await startFixtureSuite();
  });
  after(async () => {
    await suite?.close();
  });

  for (const [how, act] of [
    ["its primary button", (page) => page.getByRole("button", { name: "See your products" }).click()],
    ["Escape", (page) => page.keyboard.press("Escape")],
  ]) {
    it(`the welcome closed with ${how} leaves the focus on the main region`, () =>
      within(suite, "/activity?ready=0", { onboarded: false }, async ({ page }) => {
        const welcome = page.getByRole("dialog", { name: "Welcome to Corvane" });
        await welcome.waitFor();
        await page.waitForFunction(() => document.activeElement?.textContent === "See your products");
        await act(page);
        await welcome.waitFor({ state: "detached" });
        await page.waitForFunction(() => document.activeElement?.id === "main-content");
      }));
  }

  it("a coach step's buttons carry no native tooltip that would stay on screen after the step", () =>
    within(suite, "/", { onboarded: false, storage: { "corvane:launcher:first-visit-seen": "1" } }, async ({ page }) => {
      const mark = page.getByTestId("coach-mark");
      await mark.waitFor();
      for (let step = 0; step < 2; step += 1) {
        const next = mark.getByRole("button", { name: "Next" });
        await next.hover();
        assert.deepEqual(await mark.locator("[title]").evaluateAll((els) => els.map((e) => e.outerHTML)), [], "no native tooltip in the mark");
        await next.click();
      }
      assert.equal(await mark.getByTestId("coach-step-count").innerText(), "3 / 4");
    }));
});
