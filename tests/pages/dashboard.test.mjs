import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, expectNoA11yViolations, screenshot, startSuite } from "./harness.mjs";
import { SESSION, artifact, card, emit, gridReady, makeWithDashboard, manifest, pending, release } from "./dashboard-fixtures.mjs";

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite?.close();
});
const withDashboard = makeWithDashboard(() => suite);

const KEYS = ["kessary", "sorrin", "brisel", "drume", "vantre"];
const ALL_INSTALLED = { kessary: "installed", sorrin: "installed", brisel: "installed", drume: "installed" };
const cardKeys = (page) =>
  page.getByTestId("product-grid").locator('[data-testid^="product-card-"]').evaluateAll((els) => els.map((e) => e.dataset.testid.slice("product-card-".length)));
const chip = (page, key) => card(page, key).getByTestId("runtime-chip");
const line = (page, key) => card(page, key).getByTestId("installation-line");
const summaryLines = (dialog) => dialog.getByTestId("update-summary").locator("p").allInnerTexts();

describe("dashboard by session state", () => {
  it("loading: the placeholder with every card checking, and Open still works", () =>
    withDashboard("/", { held: ["get_session"], installed: { kessary: "installed" } }, async ({ page }) => {
      await pending(page, "get_session");
      const dashboard = page.getByTestId("dashboard");
      assert.equal(await dashboard.getAttribute("data-view"), "loading");
      assert.equal(await dashboard.getByRole("heading", { level: 1 }).innerText(), "Corvane");
      assert.ok((await dashboard.innerText()).includes("Checking your session…"));
      assert.equal(await page.getByRole("heading", { name: "Your Corvane products" }).count(), 1);
      assert.deepEqual(await cardKeys(page), KEYS);
      for (const key of KEYS.slice(0, 4)) {
        assert.equal(await chip(page, key).innerText(), "Checking…");
        assert.equal(await line(page, key).count(), 0, `${key} says nothing it does not know yet`);
      }
      assert.equal(await page.getByTestId("update-all").count(), 0);
      // The status bar asks once per product what is installed; the loading dashboard asks nothing more.
      const asked = (await calls(page, "is_installed")).map((c) => c.args.bundleId);
      assert.equal(new Set(asked).size, asked.length, `each product asked about once: ${asked}`);
      await expectNoA11yViolations(page, "the loading dashboard");

      await card(page, "kessary").getByRole("button", { name: "Open Kessary" }).click();
      await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "open_product_url"));
      assert.deepEqual((await calls(page, "open_product_url")).map((c) => c.args), [{ url: "corvane-kessary://" }]);
    }));

  it("error: the offline banner with the message, and Retry reloads the page", () =>
    withDashboard("/", { shell: { answers: { get_session: { error: "rate-limited: max 10 calls/sec for `get_session`" } } } }, async ({ page }) => {
      const banner = page.getByRole("alert").filter({ hasText: "rate-limited" });
      await banner.waitFor();
      assert.ok((await banner.innerText()).includes("rate-limited: max 10 calls/sec for `get_session`."));
      assert.equal(await page.getByTestId("dashboard").getAttribute("data-view"), "error");
      assert.ok((await page.getByTestId("dashboard").innerText()).includes("Session unavailable"));
      for (const key of KEYS.slice(0, 4)) {
        assert.equal(await card(page, key).getAttribute("data-state"), "ready");
        assert.equal(await line(page, key).innerText(), "Installation status unavailable");
        // Nothing is checking any more: no spinning "Checking…" beside it.
        assert.equal(await chip(page, key).count(), 0, key);
      }
      await expectNoA11yViolations(page, "the session error dashboard");
      await page.evaluate(() => (window.__beforeRetry = true));
      await banner.getByRole("button", { name: "Retry" }).click();
      await page.waitForFunction(() => window.__beforeRetry === undefined && document.querySelector('[data-testid="dashboard"]'));
    }));

  it("signed out: the sign-in card in place of the page, until the session event brings the grid", () =>
    withDashboard("/", { session: null }, async ({ page }) => {
      const signIn = page.getByRole("button", { name: "Sign in with Corvane" });
      await signIn.waitFor();
      assert.equal(await page.getByTestId("product-grid").count(), 0);
      await screenshot(page, "dashboard-signed-out");
      await expectNoA11yViolations(page, "the signed-out dashboard");

      await page.evaluate((s) => window.__double.answer("get_session", { value: s }), SESSION);
      await emit(page, "cloud-auth-changed", { type: "Connected", email: "ada@example.com" });
      await gridReady(page);
      assert.equal(await signIn.count(), 0);
    }));

  it("signed in: header, cards with their installation and runtime status, the announced product, and sign-out", () =>
    withDashboard(
      "/",
      { installed: { kessary: "installed", sorrin: "installed", brisel: "not-installed", drume: "probe-failed" }, shell: { reachablePorts: [5103] } },
      async ({ page }) => {
        await gridReady(page);
        await chip(page, "kessary").filter({ hasText: "Running" }).waitFor();
        const header = page.locator("header.ph-tool-header");
        assert.equal(await header.getByRole("heading", { level: 1 }).innerText(), "Corvane");
        assert.ok((await header.innerText()).includes("Signed in as ada@example.com"));
        assert.deepEqual(await cardKeys(page), KEYS);
        for (const [key, chipText, lineText] of [
          ["kessary", "Running", "Installed on this machine"],
          ["sorrin", "Installed", "Installed on this machine"],
          ["brisel", "Not installed", "Not installed — Open will offer to install"],
          ["drume", null, "Installation status unavailable"],
        ]) {
          if (chipText === null) assert.equal(await chip(page, key).count(), 0, key);
          else assert.equal(await chip(page, key).innerText(), chipText, key);
          assert.equal(await line(page, key).innerText(), lineText, key);
          assert.equal(await card(page, key).getByRole("button").count(), 1, `${key} has only Open`);
        }
        const vantre = card(page, "vantre");
        assert.ok((await vantre.innerText()).includes("Vantre"));
        assert.ok((await vantre.innerText()).includes("Prove your FHIR endpoint meets its implementation guide."));
        assert.equal(await vantre.getByTestId("coming-soon").innerText(), "COMING SOON");
        assert.equal(await vantre.getByRole("button").count(), 0);
        assert.equal(await vantre.getByTestId("runtime-chip").count(), 0);
        assert.equal(await vantre.getByTestId("installation-line").count(), 0);
        // two columns at this width
        const [a, b] = await Promise.all([card(page, "kessary").boundingBox(), card(page, "sorrin").boundingBox()]);
        assert.equal(Math.round(a.y), Math.round(b.y));
        assert.ok(b.x > a.x);
        assert.equal(await page.getByTestId("update-all").count(), 0);
        assert.equal(await page.getByRole("button", { name: "What's new" }).count(), 1);
        await screenshot(page, "dashboard-signed-in");
        await expectNoA11yViolations(page, "the signed-in dashboard");

        // the probe failed for Drume: Open tries its scheme rather than offering an install
        await card(page, "drume").getByRole("button", { name: "Open Drume" }).click();
        await card(page, "kessary").getByRole("button", { name: "Open Kessary" }).click();
        await page.waitForFunction(() => window.__double.calls.filter((c) => c.cmd === "open_product_url").length === 2);
        assert.deepEqual((await calls(page, "open_product_url")).map((c) => c.args.url), ["corvane-drume://", "corvane-kessary://"]);
        assert.equal(await page.getByRole("dialog").count(), 0);

        await page.getByRole("button", { name: "Sign out" }).click();
        await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "sign_out"));
        await page.evaluate(() => window.__double.answer("get_session", { value: null }));
        await emit(page, "cloud-auth-changed", { type: "Disconnected" });
        await page.getByRole("button", { name: "Sign in with Corvane" }).waitFor();
      },
    ));

  it("signed in, before the first install check answers: each card is only checking; then the answers, a failed check as unavailable", () =>
    withDashboard("/", { held: ["is_installed"] }, async ({ page }) => {
      await page.getByTestId("dashboard").and(page.locator('[data-view="signed-in"]')).waitFor();
      await page.waitForFunction(() => window.__test.pending("is_installed") === 4);
      for (const key of KEYS.slice(0, 4)) {
        assert.equal(await card(page, key).getAttribute("data-state"), "loading", key);
        assert.equal(await chip(page, key).innerText(), "Checking…", key);
        assert.equal(await line(page, key).count(), 0, key);
      }
      assert.equal(await page.getByText("Installation status unavailable").count(), 0);
      const loadingBox = await card(page, "kessary").boundingBox();
      await screenshot(page, "dashboard-first-check");
      await expectNoA11yViolations(page, "the dashboard during its first install check");

      for (const outcome of [{ value: "installed" }, { value: "not-installed" }, { error: "the install probe failed" }, { value: "installed" }]) {
        await release(page, "is_installed", outcome);
      }
      await gridReady(page);
      for (const [key, chipText, lineText] of [
        ["kessary", "Installed", "Installed on this machine"],
        ["sorrin", "Not installed", "Not installed — Open will offer to install"],
        ["brisel", null, "Installation status unavailable"],
        ["drume", "Installed", "Installed on this machine"],
      ]) {
        if (chipText === null) assert.equal(await chip(page, key).count(), 0, key);
        else assert.equal(await chip(page, key).innerText(), chipText, key);
        assert.equal(await line(page, key).innerText(), lineText, key);
      }
      assert.equal((await card(page, "kessary").boundingBox()).height, loadingBox.height, "the answer does not move the card");
    }));

  it("What's new leads to its page and marks unread release notes", () =>
    withDashboard("/", { installed: ALL_INSTALLED, stable: manifest("0.2.0", [artifact("brisel")]) }, async ({ page }) => {
      await gridReady(page);
      const whatsNew = page.getByRole("button", { name: "What's new Unread release notes" });
      await whatsNew.waitFor();
      await expectNoA11yViolations(page, "the dashboard with unread notes");
      await whatsNew.click();
      await page.waitForURL((u) => u.pathname === "/whats-new");
    }));
});

describe("the dashboard asks and waits in view", () => {
  it("with updates checked manually, no manifest is asked for until the user asks", () =>
    withDashboard(
      "/",
      {
        installed: ALL_INSTALLED,
        stable: manifest("0.2.0", [artifact("brisel")]),
        storage: { "launcher:update:cadence": "manual" },
        // Every request the page makes, noted the moment it is made.
        prepare: (page) =>
          page.addInitScript(() => {
            const base = window.fetch;
            window.__fetched = [];
            window.fetch = (input, init) => (window.__fetched.push(String(input instanceof Request ? input.url : input)), base(input, init));
          }),
      },
      async ({ page, manifestRequests }) => {
        await gridReady(page);
        // The grid is ready and its effects have run (two frames later): none went to the downloads site.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.deepEqual(await page.evaluate(() => window.__fetched.filter((u) => u.includes("downloads."))), []);
        assert.deepEqual(manifestRequests, []);
        assert.equal(await page.getByTestId("update-all").count(), 0);
      },
    ));

  it("Open waits on its install check with a busy button, then opens", () =>
    withDashboard("/", { installed: ALL_INSTALLED, held: ["is_installed"] }, async ({ page }) => {
      // The grid's own checks, then the one Open asks.
      await page.waitForFunction(() => window.__test.pending("is_installed") >= 4);
      for (let i = 0; i < 4; i++) await release(page, "is_installed", { value: "installed" });
      await gridReady(page);
      const open = card(page, "brisel").getByRole("button", { name: "Open Brisel" });
      await open.click();
      await page.waitForFunction(() => window.__test.pending("is_installed") === 1);
      assert.equal(await open.getAttribute("aria-busy"), "true");
      assert.equal(await open.isDisabled(), true);
      await screenshot(page, "dashboard-open-busy");
      await expectNoA11yViolations(page, "the dashboard while Open waits");
      await release(page, "is_installed", { value: "installed" });
      await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "open_product_url"));
      assert.equal(await open.getAttribute("aria-busy"), null);
      assert.deepEqual((await calls(page, "open_product_url")).map((c) => c.args.url), ["corvane-brisel://"]);
    }));
});

describe("coach tour over the dashboard", () => {
  const mark = (page) => page.getByTestId("coach-mark");
  const anchored = (page) => page.evaluate(() => [...document.querySelectorAll('[data-coach-anchor="true"]')].map((el) => el.dataset.testid));

  it("points at the grid, the first Open button and the account actions of the signed-in view", () =>
    // tall enough for the mark under the whole grid to stay inside the window
    withDashboard("/", { tour: true, installed: ALL_INSTALLED, viewport: { width: 1280, height: 1000 } }, async ({ page }) => {
      await mark(page).waitFor();
      assert.deepEqual(await anchored(page), ["product-grid"]);
      await mark(page).getByRole("button", { name: "Next" }).click();
      await page.waitForFunction(() => document.querySelector('[data-coach-anchor="true"]')?.dataset.testid === "product-open");
      assert.equal(await page.locator('[data-coach-anchor="true"]').getAttribute("aria-label"), "Open Kessary");
      await mark(page).getByRole("button", { name: "Next" }).click();
      await page.waitForFunction(() => document.querySelector('[data-coach-anchor="true"]')?.dataset.testid === "dashboard-account-actions");
    }));

  it("does not start while the sign-in card is shown", () =>
    withDashboard("/", { tour: true, session: null }, async ({ page }) => {
      await page.getByRole("button", { name: "Sign in with Corvane" }).waitFor();
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      assert.equal(await mark(page).count(), 0);
    }));
});

describe("update notifications", () => {
  const stable = manifest("0.2.0", [artifact("brisel"), artifact("kessary")]);
  const notified = (page) => calls(page, "notify_update_available").then((list) => list.map((c) => `${c.args.product} ${c.args.version}`));

  it("announces each update once per showing, in catalogue order, and again on a new showing", () =>
    withDashboard("/", { installed: ALL_INSTALLED, stable }, async ({ page }) => {
      await page.getByTestId("update-all").waitFor();
      await page.waitForFunction(() => window.__double.calls.filter((c) => c.cmd === "notify_update_available").length === 2);
      assert.deepEqual(await notified(page), ["Kessary 0.2.0", "Brisel 0.2.0"]);
      // leaving and coming back is a new showing
      await page.getByRole("link", { name: "Corvane home" }).waitFor();
      await page.evaluate(() => {
        history.pushState(null, "", "/sign-in");
        dispatchEvent(new PopStateEvent("popstate"));
      });
      await page.getByTestId("dashboard").waitFor({ state: "detached" });
      await page.goBack();
      await page.getByTestId("update-all").waitFor();
      await page.waitForFunction(() => window.__double.calls.filter((c) => c.cmd === "notify_update_available").length === 4);
      assert.deepEqual(await notified(page), ["Kessary 0.2.0", "Brisel 0.2.0", "Kessary 0.2.0", "Brisel 0.2.0"]);
    }));

  it("sends nothing while notifications are switched off", () =>
    withDashboard("/", { installed: ALL_INSTALLED, stable, storage: { "corvane:launcher:notifications": "false" } }, async ({ page }) => {
      await page.getByTestId("update-all").waitFor();
      await gridReady(page);
      assert.deepEqual(await notified(page), []);
    }));
});

describe("updates from the grid", () => {
  const stable = manifest("0.2.0", [artifact("brisel"), artifact("kessary")]);

  // Lets the held downloads of an "Update all" of Kessary and Brisel end, one after the other; `between` runs when Brisel's turn comes.
  async function finishKessaryThenBrisel(page, between = async () => undefined) {
    await release(page, "download_artifact", { value: "/tmp/kessary.deb" });
    await page.waitForFunction(() => document.querySelector('[data-testid="update-running"]')?.dataset.position === "1");
    await between();
    await pending(page, "download_artifact");
    await release(page, "download_artifact", { value: "/tmp/brisel.deb" });
    const summary = page.getByRole("dialog", { name: "Update summary" });
    await summary.waitFor();
    return summary;
  }

  it('"Update all (2)" updates both in catalogue order to the summary, after which no update is offered', () =>
    withDashboard("/", { installed: ALL_INSTALLED, stable, held: ["download_artifact"], shell: { answers: { download_artifact: { value: "/tmp/x.deb" } } } }, async ({ page }) => {
      const updateAll = page.getByTestId("update-all");
      await updateAll.waitFor();
      await gridReady(page);
      assert.equal(await updateAll.innerText(), "Update all (2)");
      for (const key of ["kessary", "brisel"]) {
        assert.equal(await card(page, key).getByTestId("update-badge").innerText(), "UPDATE AVAILABLE");
        assert.equal(await card(page, key).getByRole("button", { name: `Update ${key[0].toUpperCase()}${key.slice(1)}` }).count(), 1);
      }
      assert.equal(await card(page, "sorrin").getByTestId("update-badge").count(), 0);
      const checksBefore = (await calls(page, "is_installed")).length;

      await updateAll.click();
      const dialog = page.getByRole("dialog", { name: "Update all" });
      await dialog.waitFor();
      await pending(page, "download_artifact");
      assert.ok((await dialog.innerText()).includes("Updating Kessary (1 of 2)"));
      assert.ok((await dialog.innerText()).includes("Downloading…"));
      await expectNoA11yViolations(page, "the update dialog while running");
      const summary = await finishKessaryThenBrisel(page, async () => assert.ok((await dialog.innerText()).includes("Updating Brisel (2 of 2)")));
      assert.deepEqual(await summaryLines(summary), ["Updated Kessary, Brisel"]);
      assert.deepEqual((await calls(page, "download_artifact")).map((c) => c.args.url), [artifact("kessary").url, artifact("brisel").url]);
      assert.deepEqual(
        (await calls(page, "run_installer")).map((c) => c.args),
        [{ path: "/tmp/kessary.deb", expectedSha256: artifact("kessary").sha256 }, { path: "/tmp/brisel.deb", expectedSha256: artifact("brisel").sha256 }],
      );
      assert.deepEqual(await calls(page, "open_product_url"), [], "products that were not running are not opened");
      await page.waitForFunction((n) => window.__double.calls.filter((c) => c.cmd === "is_installed").length > n, checksBefore);
      await screenshot(page, "dashboard-update-summary");
      await expectNoA11yViolations(page, "the update summary");

      await summary.getByRole("button", { name: "Done" }).click();
      await summary.waitFor({ state: "detached" });
      // The launcher knows what it installed: 0.2.0 is no update of 0.2.0.
      await updateAll.waitFor({ state: "detached" });
      for (const key of ["kessary", "brisel"]) {
        assert.equal(await card(page, key).getByTestId("update-badge").count(), 0);
        assert.equal(await card(page, key).getByRole("button", { name: /^Update / }).count(), 0);
      }
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("corvane:launcher:installed-versions"))), {
        kessary: "0.2.0",
        brisel: "0.2.0",
      });
      await screenshot(page, "dashboard-after-update");
      await expectNoA11yViolations(page, "the dashboard after the update");
    }));

  it("queued again after its dialog was closed once an installer had started, a product joins its run: one download, its live stage shown", () =>
    withDashboard("/", { installed: ALL_INSTALLED, stable, held: ["download_artifact", "run_installer"] }, async ({ page }) => {
      await page.getByTestId("update-all").click();
      const dialog = page.getByRole("dialog", { name: "Update all" });
      await pending(page, "download_artifact");
      await release(page, "download_artifact", { value: "/tmp/kessary.deb" });
      await dialog.getByText("Running the installer…").waitFor();
      // Closing before the installer had started would have cancelled the queue.
      await dialog.getByTestId("update-close").click();
      await dialog.waitFor({ state: "detached" });

      await page.getByTestId("update-all").click();
      await dialog.getByText("Updating Kessary (1 of 2)").waitFor();
      await dialog.getByText("Running the installer…").waitFor();
      await expectNoA11yViolations(page, "the update dialog joining a queue under way");
      assert.equal((await calls(page, "download_artifact")).length, 1, "one download of Kessary, not two");
      await release(page, "run_installer", { value: null });
      await pending(page, "download_artifact");
      await release(page, "download_artifact", { value: "/tmp/brisel.deb" });
      await pending(page, "run_installer");
      await release(page, "run_installer", { value: null });
      const summary = page.getByRole("dialog", { name: "Update summary" });
      await summary.waitFor();
      assert.deepEqual(await summaryLines(summary), ["Updated Kessary, Brisel"]);
      // Both queues have ended: each product was downloaded once.
      assert.deepEqual((await calls(page, "download_artifact")).map((c) => c.args.url), [artifact("kessary").url, artifact("brisel").url]);
    }));

  it("a running product asks first; Restart & update updates and reopens it", () =>
    withDashboard("/", { installed: ALL_INSTALLED, stable, shell: { reachablePorts: [5101] } }, async ({ page }) => {
      await chip(page, "brisel").filter({ hasText: "Running" }).waitFor();
      await card(page, "brisel").getByRole("button", { name: "Update Brisel" }).waitFor();
      await card(page, "brisel").getByRole("button", { name: "Update Brisel" }).click();
      const confirm = page.getByRole("alertdialog", { name: "Update Brisel to 0.2.0" });
      await confirm.waitFor();
      const text = await confirm.innerText();
      assert.ok(text.includes("Brisel is open. It will close, update, and reopen."));
      // What is open is listed as it is now, not as the version about to be installed.
      assert.deepEqual(await confirm.locator(".launcher-update-running-list").getByRole("listitem").allInnerTexts(), ["Brisel 0.1.0"]);
      await confirm.getByTestId("update-notes-brisel").waitFor();
      assert.equal(await confirm.getByRole("heading", { name: "What's new in Brisel 0.2.0" }).count(), 1);
      assert.equal(await confirm.getByRole("button", { name: "Update later" }).count(), 1);
      // It opens on the choice that closes nothing: Enter pressed at once leaves Brisel running.
      await page.waitForFunction(() => document.activeElement?.textContent === "Update later");
      await screenshot(page, "dashboard-update-restart");
      await expectNoA11yViolations(page, "the restart question");
      assert.equal((await calls(page, "download_artifact")).length, 0);
      // From the keyboard: Shift+Tab to "Restart & update" (the default, drawn filled, is last), Enter.
      await page.keyboard.press("Shift+Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Restart & update");
      await page.keyboard.press("Enter");
      const summary = page.getByRole("dialog", { name: "Update summary" });
      await summary.waitFor();
      assert.deepEqual(await summaryLines(summary), ["Updated Brisel"]);
      assert.deepEqual((await calls(page, "open_product_url")).map((c) => c.args.url), ["corvane-brisel://"]);
      // The summary only informs: its Done has the focus, and Enter closes it.
      await page.waitForFunction(() => document.activeElement?.dataset.testid === "update-done");
      await screenshot(page, "dashboard-update-summary");
      await expectNoA11yViolations(page, "the update summary");
      await page.keyboard.press("Enter");
      await summary.waitFor({ state: "detached" });
    }));

  it("Enter on the restart question as it opens updates later: the running product is left alone", () =>
    withDashboard("/", { installed: ALL_INSTALLED, stable, shell: { reachablePorts: [5101] } }, async ({ page }) => {
      await chip(page, "brisel").filter({ hasText: "Running" }).waitFor();
      await card(page, "brisel").getByRole("button", { name: "Update Brisel" }).click();
      await page.getByRole("alertdialog", { name: "Update Brisel to 0.2.0" }).waitFor();
      await page.waitForFunction(() => document.activeElement?.closest('[role="alertdialog"]') && document.activeElement.tagName === "BUTTON");
      await page.keyboard.press("Enter");
      const summary = page.getByRole("dialog", { name: "Update summary" });
      await summary.waitFor();
      assert.deepEqual(await summaryLines(summary), ["Deferred Brisel — will re-surface on the next check."]);
      assert.deepEqual(await calls(page, "download_artifact"), []);
      await page.keyboard.press("Enter");
      await summary.waitFor({ state: "detached" });
    }));

  it("Update the others only defers the running product", () =>
    withDashboard("/", { installed: ALL_INSTALLED, stable, shell: { reachablePorts: [5101] } }, async ({ page }) => {
      await chip(page, "brisel").filter({ hasText: "Running" }).waitFor();
      await page.getByTestId("update-all").click();
      const confirm = page.getByRole("alertdialog", { name: "Update all" });
      await confirm.getByRole("button", { name: "Update the others only" }).click();
      const summary = page.getByRole("dialog", { name: "Update summary" });
      await summary.waitFor();
      assert.deepEqual(await summaryLines(summary), ["Updated Kessary", "Deferred Brisel — will re-surface on the next check."]);
      assert.deepEqual((await calls(page, "download_artifact")).map((c) => c.args.url), [artifact("kessary").url]);
      assert.deepEqual(await calls(page, "open_product_url"), []);
    }));

  it("Update later with only running products runs nothing, reports the deferral, and an unchanged check fetches nothing", () =>
    withDashboard("/", { installed: ALL_INSTALLED, stable, shell: { reachablePorts: [5050] } }, async ({ page, manifestRequests }) => {
      await chip(page, "kessary").filter({ hasText: "Running" }).waitFor();
      await page.getByTestId("update-all").click();
      const confirm = page.getByRole("alertdialog", { name: "Update all" });
      assert.ok((await confirm.innerText()).includes("Kessary, Brisel are open. They will close, update, and reopen."));
      await confirm.getByTestId("update-notes-brisel").waitFor();
      const fetched = manifestRequests.length;
      const checks = (await calls(page, "is_installed")).length;
      await confirm.getByRole("button", { name: "Update later" }).click();
      const summary = page.getByRole("dialog", { name: "Update summary" });
      await summary.waitFor();
      assert.deepEqual(await summaryLines(summary), ["Deferred Kessary, Brisel — will re-surface on the next check."]);
      assert.equal((await calls(page, "download_artifact")).length, 0);
      // the updated action ran the installation check again; its answer is unchanged
      await page.waitForFunction((n) => window.__double.calls.filter((c) => c.cmd === "is_installed").length >= n + 4, checks);
      await summary.getByRole("button", { name: "Done" }).click();
      await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
      assert.equal(manifestRequests.length, fetched, "no manifest is fetched again");
    }));

  it("a failed update is named in the summary", () =>
    withDashboard(
      "/",
      { installed: ALL_INSTALLED, stable, shell: { answers: { verify_checksum: { error: "checksum-mismatch: expected abab, got cdcd" } } } },
      async ({ page }) => {
        await page.getByTestId("update-all").click();
        const summary = page.getByRole("dialog", { name: "Update summary" });
        await summary.waitFor();
        assert.deepEqual(await summaryLines(summary), ["Integrity check failed — Kessary", "Integrity check failed — Brisel"]);
      },
    ));
});
