import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, expectNoA11yViolations, holdRelay, openPage, screenshot, startSuite } from "./harness.mjs";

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

async function withPage(options, fn) {
  const view = await openPage(suite, "/sign-in", { ...options, storage: { ...SEEN, ...options.storage } });
  try {
    await fn(view);
    assert.deepEqual(view.problems, [], "no script errors or policy refusals");
    assert.deepEqual(view.foreign, [], "nothing is loaded from outside the program");
  } finally {
    await view.close();
  }
}

describe("sign-in screen", () => {
  it("shows the card with its texts", () =>
    withPage({}, async ({ page }) => {
      const screen = page.getByTestId("sign-in-screen");
      assert.equal(await screen.getByRole("heading", { level: 1 }).innerText(), "Corvane");
      const text = await screen.innerText();
      assert.ok(text.includes("Sign in once. The launcher unlocks Kessary, Sorrin, Brisel, and Drume — no per-app re-authentication."));
      assert.ok(text.includes("We'll open your default browser to account.corvane.ai and finish the handshake here once you're signed in."));
      assert.equal(await screen.locator("code").innerText(), "account.corvane.ai");
      assert.equal(await screen.getByRole("alert").count(), 0);
      await expectNoA11yViolations(page, "sign-in");
      await screenshot(page, "sign-in");
    }));

  it("is busy while the browser opens, then shows the failure and enables the button again", () =>
    withPage({}, async ({ page }) => {
      await holdRelay(page);
      await page.getByRole("button", { name: "Sign in with Corvane" }).click();
      const busy = page.getByRole("button", { name: "Opening browser…" });
      await busy.waitFor();
      assert.equal(await busy.isDisabled(), true);
      assert.equal(await busy.getAttribute("aria-busy"), "true");
      await busy.click({ force: true });
      assert.deepEqual(await calls(page, "start_relay"), [{ cmd: "start_relay", args: { redirectAfter: "/dashboard" } }]);
      await expectNoA11yViolations(page, "sign-in busy");
      await screenshot(page, "sign-in-busy");

      await page.evaluate(() => window.__settleRelay("Failed to open browser: xdg-open exited with status 3"));
      const alert = page.getByRole("alert");
      await alert.waitFor();
      assert.equal(await alert.innerText(), "Failed to open browser: xdg-open exited with status 3");
      assert.equal(await page.getByRole("button", { name: "Sign in with Corvane" }).isEnabled(), true);
      await expectNoA11yViolations(page, "sign-in error");
      await screenshot(page, "sign-in-error");

      // A new attempt clears the old failure at once.
      await page.getByRole("button", { name: "Sign in with Corvane" }).click();
      assert.equal(await page.getByRole("alert").count(), 0);
    }));

  it("after a successful start stays as it is, also when the sign-in state changes", () =>
    withPage({ answers: {} }, async ({ page }) => {
      await page.getByRole("button", { name: "Sign in with Corvane" }).click();
      await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "start_relay"));
      const button = page.getByRole("button", { name: "Sign in with Corvane" });
      await button.waitFor();
      assert.equal(await button.isEnabled(), true);
      await page.evaluate(() => {
        window.__double.answer("get_session", { value: { access_token: "t", expires_at: 9e9, user: { id: "u", email: "ada@example.com" } } });
        window.__double.emit("cloud-auth-changed", { type: "Connected", email: "ada@example.com" });
      });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      assert.equal(await page.getByTestId("sign-in-screen").count(), 1);
      assert.equal(await page.getByRole("alert").count(), 0);
      assert.equal(await page.getByText("ada@example.com").count(), 0);
    }));

  it("a sign-in the account site refused says why on the card until the next press", () =>
    withPage({}, async ({ page }) => {
      await page.getByRole("button", { name: "Sign in with Corvane" }).click();
      await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "start_relay"));
      await page.getByRole("button", { name: "Sign in with Corvane" }).waitFor();
      // The browser's callback came back with a token the account site refused.
      await page.evaluate(() => window.__double.emit("cloud-auth-changed", { type: "Error", message: "Authentication failed: Sign-in link expired" }));
      const alert = page.getByRole("alert");
      await alert.waitFor();
      assert.equal(await alert.innerText(), "Authentication failed: Sign-in link expired");
      assert.equal(await page.getByTestId("sign-in-screen").count(), 1);
      await expectNoA11yViolations(page, "sign-in refused");
      await screenshot(page, "sign-in-refused");

      // The next attempt starts clean.
      await page.getByRole("button", { name: "Sign in with Corvane" }).click();
      assert.equal(await page.getByRole("alert").count(), 0);
      await page.waitForFunction(() => window.__double.calls.filter((c) => c.cmd === "start_relay").length === 2);
      assert.equal(await page.getByRole("alert").count(), 0);
    }));

  it("shown after the session expired, the card says so, and names the account site the core opens", () =>
    withPage(
      { shell: { answers: { get_sign_in_status: { value: { accountHost: "127.0.0.1:40123", failure: "Session expired — sign in again" } } } } },
      async ({ page }) => {
        const screen = page.getByTestId("sign-in-screen");
        await screen.getByRole("alert").waitFor();
        assert.equal(await screen.getByRole("alert").innerText(), "Session expired — sign in again");
        await page.waitForFunction(() => document.querySelector('[data-testid="sign-in-note"]')?.dataset.pending === undefined);
        assert.equal(await screen.locator("code").innerText(), "127.0.0.1:40123");
        assert.ok((await screen.innerText()).includes("We'll open your default browser to 127.0.0.1:40123 and finish the handshake here once you're signed in."));
        assert.equal((await calls(page, "get_sign_in_status")).length, 1);
        await expectNoA11yViolations(page, "sign-in after the session expired");
        await screenshot(page, "sign-in-session-expired");
      },
    ));
});
