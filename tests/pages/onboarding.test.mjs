// The welcome, the coach tour and the help form's sending, on a test build of
// the pages (palette-fixture/): the real app shell and overlays around a
// stand-in dashboard that sets the coach anchors and raises grid-ready, and the
// feedback service's build setting naming a stand-in on the page's own origin.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, expectNoA11yViolations, openPage, screenshot } from "./harness.mjs";
import { FEEDBACK_KEY, startFixtureSuite } from "./palette-fixture.mjs";

let suite;
before(async () => {
  suite = await startFixtureSuite();
});
after(async () => {
  await suite?.close();
});

const FIRST_VISIT = "corvane:launcher:first-visit-seen";
const TOUR = "launcher:coach:home";

// Every page here starts from a first visit unless its storage says otherwise.
async function withPage(path, options, fn) {
  const view = await openPage(suite, path, { onboarded: false, ...options });
  try {
    await fn(view);
    const allowed = options.allowProblems;
    const problems = allowed ? view.problems.filter((p) => !allowed.test(p)) : view.problems;
    assert.deepEqual(problems, [], "no script errors or policy refusals");
  } finally {
    await view.close();
  }
}

const welcome = (page) => page.getByRole("dialog", { name: "Welcome to Corvane" });
const mark = (page) => page.getByTestId("coach-mark");
const stored = (page, key) => page.evaluate((key) => localStorage.getItem(key), key);
const markTitle = (page) => mark(page).getByRole("heading").innerText();
const anchored = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-coach-anchor="true"]')].map((el) => el.dataset.testid ?? el.textContent.trim()));

describe("welcome", () => {
  it("a first visit shows it with the primary button focused; Skip for now closes it without navigating", () =>
    withPage("/activity?ready=0", {}, async ({ page }) => {
      await welcome(page).waitFor();
      const text = await welcome(page).innerText();
      for (const line of [
        "CORVANE",
        "Your home for the Corvane desktop apps: Brisel, Drume, Sorrin, and Kessary. See what is installed and open any app from one grid.",
        "YOUR FIRST RUN",
        "Find the apps grid. Each tile shows whether the app is installed.",
        "Choose Open on a tile to start that app.",
        "KEYBOARD SHORTCUTS",
        "Open command palette",
        "Ctrl K",
      ]) {
        assert.ok(text.includes(line), `welcome shows ${line}`);
      }
      await page.waitForFunction(() => document.activeElement?.textContent === "See your products");
      await screenshot(page, "welcome");
      await expectNoA11yViolations(page, "the welcome");
      await welcome(page).getByRole("button", { name: "Skip for now" }).click();
      await welcome(page).waitFor({ state: "detached" });
      assert.equal(new URL(page.url()).pathname, "/activity");
      assert.equal(await stored(page, FIRST_VISIT), "1");
      // The tour waits for the grid, then starts at its first step.
      assert.equal(await mark(page).count(), 0);
      await page.getByRole("button", { name: "Show the grid" }).click();
      await mark(page).waitFor();
      assert.equal(await markTitle(page), "Your products live here");
      assert.equal(await stored(page, TOUR), null, "starting writes nothing");
    }));

  it("See your products marks the visit and goes home", () =>
    withPage("/settings", {}, async ({ page }) => {
      await welcome(page).getByRole("button", { name: "See your products" }).click();
      await page.waitForURL((u) => u.pathname === "/");
      assert.equal(await stored(page, FIRST_VISIT), "1");
      await mark(page).waitFor();
    }));

  it("Escape skips it and the mark goes no further; it never comes back after a reload", () =>
    withPage("/", {}, async ({ page }) => {
      await welcome(page).waitFor();
      await page.evaluate(() => {
        window.__escapes = 0;
        window.addEventListener("keydown", (e) => e.key === "Escape" && (window.__escapes += 1));
      });
      await page.keyboard.press("Escape");
      await welcome(page).waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => window.__escapes), 0);
      // The tour that follows is still there: the welcome's Escape was not also taken as a skip.
      await mark(page).waitFor();
      assert.equal(await stored(page, TOUR), null);
      await page.reload();
      await page.getByTestId("app-shell").waitFor();
      await mark(page).waitFor();
      assert.equal(await welcome(page).count(), 0);
    }));

  it("while it is open Ctrl K opens no palette, Ctrl , does not navigate, and Ctrl C still reaches the page unprevented", () =>
    withPage("/", {}, async ({ page }) => {
      await welcome(page).waitFor();
      await page.evaluate(() => {
        window.__chords = [];
        window.addEventListener("keydown", (e) => e.ctrlKey && window.__chords.push([e.key, e.defaultPrevented]));
      });
      await page.keyboard.press("Control+k");
      await page.keyboard.press("Control+,");
      await page.keyboard.press("Control+c");
      await page.keyboard.press("Control+a");
      assert.deepEqual(await page.evaluate(() => window.__chords), [["c", false], ["a", false]]);
      assert.equal(await page.getByRole("dialog", { name: "Command palette" }).count(), 0);
      assert.equal(new URL(page.url()).pathname, "/");
      await welcome(page).getByRole("button", { name: "Skip for now" }).click();
      // Once it is gone the shortcut works again.
      await mark(page).waitFor();
      await page.keyboard.press("Control+k");
      await page.getByRole("dialog", { name: "Command palette" }).waitFor();
    }));
});

describe("coach tour", () => {
  const RETURNING = { [FIRST_VISIT]: "1" };

  it("steps through the four anchors, resumes after a reload, and once done never returns", () =>
    withPage("/", { storage: RETURNING }, async ({ page }) => {
      await mark(page).waitFor();
      assert.equal(await welcome(page).count(), 0);
      assert.equal(await markTitle(page), "Your products live here");
      assert.equal(await mark(page).getByTestId("coach-step-count").innerText(), "1 / 4");
      assert.deepEqual(await anchored(page), ["standin-grid"]);
      await screenshot(page, "coach-step-1");
      await expectNoA11yViolations(page, "a coach step");
      const grid = await page.getByTestId("standin-grid").boundingBox();
      const box = await mark(page).boundingBox();
      assert.equal(Math.round(box.y), Math.round(grid.y + grid.height + 8), "8 px under the anchor");
      assert.equal(Math.round(box.x), Math.round(grid.x), "aligned to its left edge");
      assert.equal(Math.round(box.width), 280);

      await mark(page).getByRole("button", { name: "Next" }).click();
      assert.equal(await markTitle(page), "Open installs it first, if needed");
      assert.deepEqual(JSON.parse(await stored(page, TOUR)), { status: "in-progress", step: 1 });
      await page.reload();
      await page.getByTestId("app-shell").waitFor();
      await mark(page).waitFor();
      assert.equal(await markTitle(page), "Open installs it first, if needed");
      assert.deepEqual(await anchored(page), ["Open"].map((t) => t));

      await mark(page).getByRole("button", { name: "Next" }).click();
      assert.equal(await markTitle(page), "Sign in once, unlock every app");
      await mark(page).getByRole("button", { name: "Next" }).click();
      assert.equal(await markTitle(page), "Ctrl K jumps anywhere");
      assert.deepEqual(await anchored(page), ["status-palette-hint"]);
      // This desktop has no ⌘ key: the step names Ctrl+K alone.
      assert.equal(await mark(page).getByText("Press Ctrl+K to open the command palette from anywhere.").count(), 1);
      assert.equal(await mark(page).getByText("⌘").count(), 0);
      // The hint sits at the bottom edge: the mark goes above it, inside the window.
      const hint = await page.getByTestId("status-palette-hint").boundingBox();
      const last = await mark(page).boundingBox();
      assert.equal(await mark(page).getAttribute("data-side"), "above");
      assert.equal(Math.round(last.y + last.height), Math.round(hint.y - 8));
      assert.ok(last.x + last.width <= 1280, "inside the window");
      await screenshot(page, "coach-step-4");
      await expectNoA11yViolations(page, "the last coach step");
      await mark(page).getByRole("button", { name: "Done" }).click();
      await mark(page).waitFor({ state: "detached" });
      assert.deepEqual(JSON.parse(await stored(page, TOUR)), { status: "completed", step: 4 });
      assert.deepEqual(await anchored(page), []);
      await page.reload();
      await page.getByTestId("app-shell").waitFor();
      await page.getByTestId("standin-grid").waitFor();
      assert.equal(await mark(page).count(), 0);
    }));

  it("walked from the keyboard: the focus moves into each mark as it shows, Enter goes on, and the focus returns after", () =>
    withPage("/?ready=0", { storage: RETURNING }, async ({ page }) => {
      const before = page.getByRole("button", { name: "What's new" });
      await before.focus();
      // The grid comes; the focus is still where the user left it.
      await page.getByRole("button", { name: "Show the grid" }).evaluate((b) => b.click());
      await mark(page).waitFor();
      const inMark = () => page.evaluate(() => (document.activeElement?.closest('[data-testid="coach-mark"]') ? document.activeElement.textContent : null));
      await page.waitForFunction(() => document.activeElement?.closest('[data-testid="coach-mark"]'));
      assert.equal(await inMark(), "Next");
      assert.equal(await markTitle(page), "Your products live here");
      await screenshot(page, "coach-step-1-focused");
      await expectNoA11yViolations(page, "a coach step holding the focus");
      // Its controls are walked with Tab as any others.
      await page.keyboard.press("Shift+Tab");
      assert.equal(await inMark(), "Skip tour");
      await page.keyboard.press("Tab");
      assert.equal(await inMark(), "Next");

      for (const title of ["Open installs it first, if needed", "Sign in once, unlock every app", "Ctrl K jumps anywhere"]) {
        await page.keyboard.press("Enter");
        await page.waitForFunction((t) => document.querySelector('[data-testid="coach-mark"] h2')?.textContent === t && document.activeElement?.closest('[data-testid="coach-mark"]'), title);
      }
      assert.equal(await inMark(), "Done");
      await page.keyboard.press("Enter");
      await mark(page).waitFor({ state: "detached" });
      assert.deepEqual(JSON.parse(await stored(page, TOUR)), { status: "completed", step: 4 });
      await page.waitForFunction(() => document.activeElement?.textContent === "What's new");
    }));

  it("dismissed with Escape from inside it, the tour gives the focus back too", () =>
    withPage("/?ready=0", { storage: RETURNING }, async ({ page }) => {
      await page.getByRole("button", { name: "Sign out" }).focus();
      await page.getByRole("button", { name: "Show the grid" }).evaluate((b) => b.click());
      await page.waitForFunction(() => document.activeElement?.closest('[data-testid="coach-mark"]'));
      await page.keyboard.press("Escape");
      await mark(page).waitFor({ state: "detached" });
      assert.deepEqual(JSON.parse(await stored(page, TOUR)), { status: "dismissed", step: 0 });
      await page.waitForFunction(() => document.activeElement?.textContent === "Sign out");
    }));

  for (const [platform, title] of [
    ["Linux x86_64", "Ctrl K jumps anywhere"],
    ["MacIntel", "⌘K jumps anywhere"],
  ]) {
    it(`the palette step names the shortcut of ${platform}: "${title}"`, () =>
      withPage("/", { platform, storage: { ...RETURNING, [TOUR]: JSON.stringify({ status: "in-progress", step: 3 }) } }, async ({ page }) => {
        await mark(page).waitFor();
        assert.equal(await markTitle(page), title);
        assert.equal(await mark(page).getByTestId("coach-step-count").innerText(), "4 / 4");
      }));
  }

  it("Skip tour and Escape dismiss it for good, at the step they were on", () =>
    withPage("/", { storage: RETURNING }, async ({ page }) => {
      await mark(page).waitFor();
      await mark(page).getByRole("button", { name: "Next" }).click();
      await page.keyboard.press("Escape");
      await mark(page).waitFor({ state: "detached" });
      assert.deepEqual(JSON.parse(await stored(page, TOUR)), { status: "dismissed", step: 1 });
      await page.reload();
      await page.getByTestId("standin-grid").waitFor();
      assert.equal(await mark(page).count(), 0);
    }));

  it("Escape in the palette over the tour closes the palette and leaves the tour", () =>
    withPage("/", { storage: RETURNING }, async ({ page }) => {
      await mark(page).waitFor();
      await page.keyboard.press("Control+k");
      await page.getByRole("dialog", { name: "Command palette" }).waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "Command palette" }).waitFor({ state: "detached" });
      assert.equal(await mark(page).isVisible(), true);
      assert.equal(await stored(page, TOUR), null);
    }));

  it("a coach anchor near the bottom of the window puts the mark above it", () =>
    withPage("/?grid=bottom", { storage: RETURNING }, async ({ page }) => {
      await mark(page).waitFor();
      const grid = await page.getByTestId("standin-grid").boundingBox();
      assert.ok(800 - (grid.y + grid.height) < 80, "the fixture's grid ends less than 80 px above the bottom");
      const box = await mark(page).boundingBox();
      assert.equal(await mark(page).getAttribute("data-side"), "above");
      assert.equal(Math.round(box.y + box.height), Math.round(grid.y - 8));
      await screenshot(page, "coach-above");
    }));
});

describe("help form with a feedback service", () => {
  const openHelp = async (page) => {
    await page.keyboard.press("Control+k");
    await page.getByRole("combobox", { name: "Command" }).fill("help");
    await page.keyboard.press("Enter");
    const form = page.getByRole("dialog", { name: "Help & feedback" });
    await form.waitFor();
    return form;
  };

  it("posts the record to the service and follows an https issue link through the external opener", () =>
    withPage("/activity", {
      storage: { [FIRST_VISIT]: "1", [TOUR]: '{"status":"completed","step":4}' },
      shell: { answers: { "plugin:app|version": { value: "0.1.3" } } },
    }, async ({ page }) => {
      suite.feedback.requests.length = 0;
      suite.feedback.answer({ status: 200, body: { issueUrl: "https://issues.corvane.ai/feedback/42" } });
      const form = await openHelp(page);
      await form.getByTestId("help-category").click();
      await page.getByRole("option", { name: "Question" }).click();
      await form.getByRole("textbox", { name: /Message/ }).fill("  Where do the logs go?  ");
      await form.getByRole("textbox", { name: /Email/ }).fill("me@example.com");
      await form.getByRole("switch", { name: "Include a screenshot" }).click();
      await form.getByRole("button", { name: "Send feedback" }).click();
      const thanks = page.getByRole("dialog", { name: "Thanks — we got it" });
      await thanks.waitFor();
      assert.ok((await thanks.innerText()).includes("We'll follow up if we need more detail."));
      await screenshot(page, "help-thanks");
      await expectNoA11yViolations(page, "the help form's thanks");

      assert.equal(suite.feedback.requests.length, 1);
      const [request] = suite.feedback.requests;
      assert.equal(request.method, "POST");
      assert.equal(request.url, "/functions/v1/issue-forward");
      assert.equal(request.headers["content-type"], "application/json");
      assert.equal(request.headers.apikey, FEEDBACK_KEY);
      assert.equal(request.headers.authorization, `Bearer ${FEEDBACK_KEY}`);
      const body = JSON.parse(request.body);
      const installId = await stored(page, "corvane:install-id");
      assert.match(installId, /^[0-9a-f-]{36}$/);
      assert.deepEqual(body, {
        category: "question",
        message: "Where do the logs go?",
        email: "me@example.com",
        app: "Corvane",
        appVersion: "0.1.3",
        os: "linux",
        route: "/activity",
        installId,
        diagnostics: { includeScreenshot: true, includeLogs: false },
      });

      await thanks.getByRole("link", { name: "View your issue" }).click();
      await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "open_external_url"));
      assert.deepEqual(await calls(page, "open_external_url"), [
        { cmd: "open_external_url", args: { url: "https://issues.corvane.ai/feedback/42" } },
      ]);
      assert.equal(page.context().pages().length, 1, "no window of the web view's own");
      await thanks.getByRole("button", { name: "Done" }).click();
      await thanks.waitFor({ state: "detached" });
    }));

  it("an issue page the core will not open says so and shows its address", () =>
    withPage("/activity", {
      storage: { [FIRST_VISIT]: "1", [TOUR]: '{"status":"completed","step":4}' },
      shell: { answers: { open_external_url: { error: "refused: the address is not an allowed web page" } } },
    }, async ({ page }) => {
      suite.feedback.answer({ status: 200, body: { issueUrl: "https://issues.corvane.ai/feedback/43" } });
      const form = await openHelp(page);
      await form.getByRole("textbox", { name: /Message/ }).fill("The grid is empty");
      await form.getByRole("button", { name: "Send feedback" }).click();
      const thanks = page.getByRole("dialog", { name: "Thanks — we got it" });
      await thanks.getByRole("link", { name: "View your issue" }).click();
      const note = thanks.getByRole("alert");
      await note.waitFor();
      assert.equal(await note.innerText(), "Couldn't open the browser. Your issue is at https://issues.corvane.ai/feedback/43");
      await screenshot(page, "help-thanks-issue-not-opened");
      await expectNoA11yViolations(page, "the thanks with the issue page not opened");
    }));

  it("an issue address that is not https is not offered; 429 and 500 read as their errors", () =>
    withPage("/", {
      storage: { [FIRST_VISIT]: "1", [TOUR]: '{"status":"dismissed","step":0}' },
      // The browser logs the service's own error answers.
      allowProblems: /Failed to load resource: the server responded with a status of (429|500)/,
    }, async ({ page }) => {
      suite.feedback.answer({ status: 429, body: {} });
      let form = await openHelp(page);
      await form.getByRole("textbox", { name: /Message/ }).fill("Ten or more characters");
      await form.getByRole("button", { name: "Send feedback" }).click();
      assert.equal(await form.getByRole("alert").innerText(), "Too many submissions. Please try again later.");
      suite.feedback.answer({ status: 500, body: { issueUrl: "https://x.test/" } });
      await form.getByRole("button", { name: "Try again" }).click();
      await page.waitForFunction(() => document.querySelector('[role="alert"]')?.textContent?.startsWith("Couldn't submit"));
      assert.equal(await form.getByRole("alert").innerText(), "Couldn't submit feedback. Please try again later.");
      suite.feedback.answer({ status: 200, body: { issueUrl: "javascript:alert(1)" } });
      await form.getByRole("button", { name: "Try again" }).click();
      const thanks = page.getByRole("dialog", { name: "Thanks — we got it" });
      await thanks.waitFor();
      assert.equal(await thanks.getByRole("link").count(), 0);
    }));
});
