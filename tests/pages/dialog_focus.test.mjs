// Every dialog opens with a visible focus ring on the control that holds the
// focus, also when it was opened with the mouse (the browser then does not count
// the focus the dialog gives by script as keyboard-made), and the control drawn
// as the default is the one Enter presses.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, expectNoA11yViolations, openPage, screenshot, startSuite } from "./harness.mjs";
import { artifact, card, gridReady, makeWithDashboard, manifest } from "./dashboard-fixtures.mjs";

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite?.close();
});
const withDashboard = makeWithDashboard(() => suite);

async function withPage(path, options, fn) {
  const view = await openPage(suite, path, options);
  try {
    await fn(view);
    assert.deepEqual(view.problems, [], "no script errors or policy refusals");
    assert.deepEqual(view.foreign, [], "nothing is loaded from outside the program");
  } finally {
    await view.close();
  }
}

/**
 * The focused control inside the topmost dialog, its accessible text and the
 * ring it is drawn with: an outline of at least 2 px or a box shadow.
 */
async function focusedInDialog(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const dialogs = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')];
    const top = dialogs[dialogs.length - 1];
    if (!el || !top || !top.contains(el) || el === top) return { inside: false };
    const style = getComputedStyle(el);
    const outline = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
    const shadow = style.boxShadow !== "none" && !el.matches(".ph-button");
    return {
      inside: true,
      text: (el.getAttribute("aria-label") || el.textContent || "").trim(),
      variant: el.dataset.variant ?? null,
      ring: outline || shadow,
      outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`,
    };
  });
}

async function expectRingOn(page, text, label) {
  await page.waitForFunction((text) => {
    const el = document.activeElement;
    return !!el && (el.getAttribute("aria-label") || el.textContent || "").trim() === text;
  }, text);
  const focused = await focusedInDialog(page);
  assert.equal(focused.inside, true, `${label}: the focus is inside the dialog`);
  assert.equal(focused.text, text, `${label}: the focus is on ${text}`);
  assert.equal(focused.ring, true, `${label}: ${text} shows a focus ring (outline ${focused.outline})`);
  return focused;
}

/** The filled buttons of the topmost dialog: the one drawn as the default, if any. */
const filledButtons = (page) =>
  page.evaluate(() => {
    const dialogs = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')];
    const top = dialogs[dialogs.length - 1];
    return [...(top?.querySelectorAll('.ph-button[data-variant="primary"], .settings-button-accent') ?? [])].map((b) => b.textContent.trim());
  });

const KESSARY_011 = manifest("0.1.1", [artifact("kessary", { filename: "kessary-0.1.1-amd64.deb", url: "https://downloads.corvane.ai/stable/kessary-0.1.1-amd64.deb" })]);

describe("dialogs open with a visible focus", () => {
  it('the restart question: "Update later" is focused, ringed and drawn as the default, so Enter defers', () =>
    withPage(
      "/settings?tab=general",
      {
        storage: { "corvane:launcher:first-visit-seen": "1" },
        downloads: { "/stable/latest.json": KESSARY_011 },
        shell: { reachablePorts: [5103], answers: { is_installed: { value: "installed" } } },
      },
      async ({ page }) => {
        await page.waitForFunction(() => window.__double.calls.filter((c) => c.cmd === "corvane_health_probe" && c.args.port === 5103).length > 0);
        await page.getByRole("button", { name: "Check for updates" }).click();
        await page.getByTestId("get-update-kessary").click();
        const dialog = page.getByRole("alertdialog", { name: "Update Kessary to 0.1.1" });
        await dialog.waitFor();
        assert.ok((await dialog.innerText()).includes("Kessary is open. It will close, update, and reopen."));
        const focused = await expectRingOn(page, "Update later", "the restart question");
        assert.equal(focused.variant, "primary", "the focused default is the filled button");
        assert.deepEqual(await filledButtons(page), ["Update later"]);
        assert.equal(await dialog.getByRole("button", { name: "Restart & update" }).getAttribute("data-variant"), "secondary");
        await screenshot(page, "focus-restart-question");
        await expectNoA11yViolations(page, "the restart question");

        await page.keyboard.press("Enter");
        await page.getByTestId("update-dialog").getByText("Deferred Kessary — will re-surface on the next check.").waitFor();
        await expectRingOn(page, "Done", "the summary");
        assert.deepEqual(await calls(page, "download_artifact"), [], "Enter updated nothing");
      },
    ));

  it("the install dialog, opened from a card with the mouse", () =>
    withDashboard("/", { installed: { kessary: "installed", sorrin: "installed", brisel: "installed", drume: "not-installed" }, held: ["download_artifact"], stable: manifest("0.2.0", [artifact("drume")]) }, async ({ page }) => {
      await gridReady(page);
      await card(page, "drume").getByRole("button", { name: "Open Drume" }).click();
      const dialog = page.getByRole("dialog", { name: "Install Drume" });
      await dialog.waitFor();
      await expectRingOn(page, "Cancel", "the install dialog");
      assert.deepEqual(await filledButtons(page), []);
      await screenshot(page, "focus-install-dialog");
      await expectNoA11yViolations(page, "the install dialog");
    }));

  it("the Bridge restart confirmation: Cancel, the choice that interrupts nothing, is ringed and nothing else is drawn as the default", () =>
    withPage(
      "/settings?tab=bridges",
      { storage: { "corvane:launcher:first-visit-seen": "1" }, shell: { reachablePorts: [5101], answers: { is_installed: { value: "not-installed" } } } },
      async ({ page }) => {
        await page.waitForFunction(() => document.querySelector('[data-testid="bridge-row-brisel"]')?.dataset.health === "healthy");
        await page.getByTestId("bridge-restart-brisel").click();
        await page.getByRole("dialog", { name: "Restart Brisel's Bridge?" }).waitFor();
        await expectRingOn(page, "Cancel", "the restart confirmation");
        assert.deepEqual(await filledButtons(page), []);
        await screenshot(page, "focus-bridge-restart");
        await expectNoA11yViolations(page, "the restart confirmation");
        await page.keyboard.press("Enter");
        await page.getByRole("dialog").waitFor({ state: "detached" });
        assert.deepEqual(await calls(page, "restart_bridge"), [], "Enter restarted nothing");
      },
    ));

  it("the side-load confirmation", () =>
    withPage(
      "/settings?tab=enterprise",
      { storage: { "corvane:launcher:first-visit-seen": "1" }, shell: { answers: { "plugin:dialog|open": { value: "/media/usb/Brisel-1.2.0.AppImage" } } } },
      async ({ page }) => {
        await page.getByTestId("sideload-pick").click();
        await page.getByTestId("sideload-path").waitFor();
        await page.getByTestId("sideload-checksum").fill("ab".repeat(32));
        await page.getByTestId("sideload-install").click();
        await page.getByTestId("sideload-confirm-dialog").waitFor();
        await expectRingOn(page, "Cancel", "the side-load confirmation");
        assert.deepEqual(await filledButtons(page), []);
        await screenshot(page, "focus-sideload-confirm");
        await expectNoA11yViolations(page, "the side-load confirmation");
      },
    ));

  it("the welcome, on a first visit", () =>
    withPage("/sign-in", { onboarded: false }, async ({ page }) => {
      await page.getByRole("dialog", { name: "Welcome to Corvane" }).waitFor();
      const focused = await expectRingOn(page, "See your products", "the welcome");
      assert.equal(focused.variant, "primary");
      await screenshot(page, "focus-welcome");
      await expectNoA11yViolations(page, "the welcome");
    }));

  it("the help form, chosen with the mouse in the palette", () =>
    withPage("/sign-in", { storage: { "corvane:launcher:first-visit-seen": "1", "launcher:coach:home": JSON.stringify({ status: "completed", step: 4 }) } }, async ({ page }) => {
      await page.keyboard.press("Control+k");
      await page.getByRole("combobox", { name: "Command" }).fill("help");
      await page.getByRole("option", { name: /^Help/ }).click();
      const form = page.getByRole("dialog", { name: "Help & feedback" });
      await form.waitFor();
      const focused = await focusedInDialog(page);
      assert.equal(focused.inside, true);
      assert.equal(focused.ring, true, `"${focused.text}" shows a focus ring (outline ${focused.outline})`);
      await screenshot(page, "focus-help-form");
      await expectNoA11yViolations(page, "the help form");
    }));

  it("a control the mouse itself focused goes without the ring, as anywhere on the page", () =>
    withPage(
      "/settings?tab=bridges",
      { storage: { "corvane:launcher:first-visit-seen": "1" }, shell: { reachablePorts: [5101], answers: { is_installed: { value: "not-installed" } } } },
      async ({ page }) => {
        await page.waitForFunction(() => document.querySelector('[data-testid="bridge-row-brisel"]')?.dataset.health === "healthy");
        await page.getByTestId("bridge-restart-brisel").click();
        const dialog = page.getByRole("dialog", { name: "Restart Brisel's Bridge?" });
        await dialog.waitFor();
        await expectRingOn(page, "Cancel", "the restart confirmation");
        await page.evaluate(() => document.querySelector('[data-testid="restart-confirm"]').addEventListener("click", (e) => e.stopPropagation(), { capture: true, once: true }));
        await dialog.getByTestId("restart-confirm").click();
        assert.equal((await focusedInDialog(page)).ring, false, "no ring where the mouse put the focus");
        await page.keyboard.press("Shift+Tab");
        assert.equal((await focusedInDialog(page)).ring, true, "the keyboard brings it back");
      },
    ));
});
