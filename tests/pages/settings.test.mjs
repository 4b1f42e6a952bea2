// The settings page in Chromium with the shell double: tabs and the address,
// the Account and General tabs, the Bridges tab and its log viewer, the
// Enterprise tab's dialogs.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { calls, expectNoA11yViolations, openPage, repoRoot, screenshot, startSuite, until } from "./harness.mjs";

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite?.close();
});

// The first-visit welcome is the onboarding's to test; here it has been seen.
const SEEN = { "corvane:launcher:first-visit-seen": "1" };

async function withPage(path, options, fn) {
  const view = await openPage(suite, path, { ...options, storage: { ...SEEN, ...options.storage } });
  try {
    await fn(view).catch(async (e) => {
      const layers = await view.page.evaluate(() => [...document.querySelectorAll(".ph-modal-layer")].map((m) => m.innerText.slice(0, 200))).catch(() => []);
      if (layers.length) e.message += `\nopen dialogs: ${JSON.stringify(layers)}`;
      throw e;
    });
    const allowed = options.allowProblems;
    assert.deepEqual(allowed ? view.problems.filter((p) => !allowed.test(p)) : view.problems, [], "no script errors or policy refusals");
    assert.deepEqual(view.foreign, [], "nothing is loaded from outside the program");
  } finally {
    await view.close();
  }
}

// Wraps the page API's invoke after load: per-product install states, and
// commands whose answers the test holds back and releases itself.
async function script(page, { installed = null, hold = [], stampProbes = false } = {}) {
  await page.evaluate(
    ({ installed, hold, stampProbes }) => {
      const api = window.__CORVANE__;
      const original = api.invoke;
      window.__held = {};
      window.__probeTimes = [];
      api.invoke = (cmd, args) => {
        if (stampProbes && cmd === "corvane_health_probe") window.__probeTimes.push(performance.now());
        if (installed && cmd === "is_installed") {
          window.__double.calls.push({ cmd, args });
          const key = Object.keys(installed).find((k) => String(args.bundleId).endsWith(k));
          return Promise.resolve(key ? installed[key] : "not-installed");
        }
        if (hold.includes(cmd)) {
          window.__double.calls.push({ cmd, args });
          return new Promise((resolve, reject) => {
            (window.__held[cmd] ??= []).push({ resolve, reject });
          });
        }
        return original(cmd, args);
      };
    },
    { installed, hold, stampProbes },
  );
}

// Answers the held call of `cmd` at position `at` (the oldest by default).
function release(page, cmd, answer, at = 0) {
  return page.evaluate(
    ({ cmd, answer, at }) => {
      const [waiting] = window.__held[cmd]?.splice(at, 1) ?? [];
      if ("error" in answer) waiting.reject(answer.error);
      else waiting.resolve(answer.value);
    },
    { cmd, answer, at },
  );
}

// Answers every held call of `cmd` alike.
function releaseAll(page, cmd, answer) {
  return page.evaluate(
    ({ cmd, answer }) => {
      for (const waiting of window.__held[cmd]?.splice(0) ?? []) {
        if ("error" in answer) waiting.reject(answer.error);
        else waiting.resolve(answer.value);
      }
    },
    { cmd, answer },
  );
}

// The themed select: its trigger shows the chosen option; a click opens its list.
const shownValue = (trigger) => trigger.locator(".ph-select-value").innerText();
async function choose(page, trigger, option) {
  await trigger.click();
  await page.getByRole("listbox").getByRole("option", { name: option, exact: true }).click();
  await page.getByRole("listbox").waitFor({ state: "detached" });
}

// Every select of the page is the themed one: no native select is left to GTK to paint.
async function noNativeSelect(page) {
  assert.equal(await page.locator("select").count(), 0, "no native select");
}

// Lets the page finish what its last answers set off: the pending promise
// reactions, then React's render, which its scheduler runs as a posted message.
// Two message turns and a timer turn, no clock: nothing here waits for time.
function settle(page) {
  return page.evaluate(async () => {
    const turn = () => new Promise((r) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => r();
      channel.port2.postMessage(0);
    });
    await turn();
    await turn();
    await new Promise((r) => setTimeout(r, 0));
  });
}

const focusedTestId = (page) => page.evaluate(() => document.activeElement?.closest("[data-testid]")?.dataset.testid ?? document.activeElement?.tagName);

// With a stored proxy the manifests come through fetch_text, which the double
// answers: nothing leaves the machine.
const PROXY = { "corvane:launcher:proxy": JSON.stringify({ scheme: "http", host: "proxy.test", port: 3128 }) };

const tab = (page, name) => page.getByRole("tab", { name, exact: true });

describe("settings frame", () => {
  for (const [query, shown] of [
    ["", "account"],
    ["?tab=", "account"],
    ["?tab=Bridges", "account"],
    ["?tab=billing", "account"],
    ["?tab=enterprise", "enterprise"],
    ["?tab=general", "general"],
  ]) {
    it(`/settings${query} shows the ${shown} tab`, () =>
      withPage(`/settings${query}`, {}, async ({ page }) => {
        await page.getByTestId(`settings-${shown}-tab`).waitFor();
        assert.equal(await page.getByRole("tab", { selected: true }).getAttribute("data-tab"), shown);
      }));
  }

  // The assistant tab asks its Bridge on the loopback host, which the page's policy refuses.
  const AI_BRIDGE = /localhost:5000/;

  it("changing tabs replaces the history entry, so Back leaves the page", () =>
    withPage("/", { allowProblems: AI_BRIDGE }, async ({ page }) => {
      await page.evaluate(() => (window.__sameDocument = true));
      await page.keyboard.press("Control+Comma");
      await page.waitForURL((u) => u.pathname === "/settings");
      const length = await page.evaluate(() => history.length);
      for (const name of ["General", "Bridges", "Bridges", "Enterprise", "AI"]) {
        await tab(page, name).click();
        await page.waitForURL((u) => u.searchParams.get("tab") === name.toLowerCase());
      }
      assert.equal(await page.evaluate(() => history.length), length);
      await page.goBack();
      await page.waitForURL((u) => u.pathname === "/");
      assert.equal(await page.evaluate(() => window.__sameDocument), true);
    }));

  it("header and tab strip; each tab is mounted alone", () =>
    withPage("/settings?tab=general", { allowProblems: AI_BRIDGE }, async ({ page }) => {
      const settings = page.getByTestId("settings-page");
      assert.equal(await settings.getByRole("heading", { level: 1 }).innerText(), "Settings");
      assert.ok((await settings.innerText()).includes("Account, Orvel, updates, and preferences for Corvane."));
      assert.deepEqual(
        await page.getByRole("tablist", { name: "Settings sections" }).getByRole("tab").allInnerTexts(),
        ["Account", "General", "AI", "Bridges", "Enterprise"],
      );
      // Each tab carries its icon, drawn for the eye only.
      assert.deepEqual(
        await page.getByRole("tab").evaluateAll((tabs) => tabs.map((t) => t.querySelector("svg")?.closest("[aria-hidden=true]") !== null)),
        [true, true, true, true, true],
      );
      assert.deepEqual(
        await page.getByRole("tab").evaluateAll((tabs) => tabs.map((t) => [...t.querySelector("svg").classList].find((c) => c.startsWith("lucide-") && c !== "lucide-icon"))),
        ["lucide-circle-user", "lucide-sliders-horizontal", "lucide-sparkles", "lucide-server", "lucide-network"],
      );
      await tab(page, "Bridges").click();
      await page.getByTestId("settings-bridges-tab").waitFor();
      assert.equal(await page.getByTestId("settings-general-tab").count(), 0);
      await tab(page, "AI").click();
      await page.waitForURL((u) => u.searchParams.get("tab") === "ai");
      assert.equal(await page.getByTestId("settings-bridges-tab").count(), 0);
      await screenshot(page, "settings-ai");
    }));
});

describe("account tab", () => {
  it("signed in: the e-mail and Sign out, which asks the core", () =>
    withPage(
      "/settings?tab=account",
      { shell: { answers: { get_session: { value: { access_token: "t", expires_at: 9e9, user: { id: "u", email: "ada@example.test" } } } } } },
      async ({ page }) => {
        assert.equal(await page.getByTestId("account-email").innerText(), "ada@example.test");
        assert.ok((await page.getByTestId("settings-account-tab").innerText()).includes("Signed in as"));
        await screenshot(page, "settings-account");
        await expectNoA11yViolations(page, "account tab, signed in");
        await page.getByTestId("sign-out-button").click();
        await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "sign_out"));
      },
    ));

  it("a sign-out the core could not make final, or a sign-in it cannot keep, says so and why", async () => {
    const notFinal = { state: "not-final", reason: "could not write /home/ada/.config/corvane/signed-out: Permission denied" };
    await withPage("/settings?tab=account", { shell: { answers: { get_sign_out_status: { value: notFinal } } } }, async ({ page }) => {
      const notice = page.getByRole("status").filter({ hasText: "Sign-out not final yet" });
      await notice.waitFor();
      const text = await notice.innerText();
      assert.ok(text.includes("The sign-out will finish when the keyring is unlocked."), text);
      assert.ok(text.includes(`could not record the sign-out: ${notFinal.reason}.`), text);
      assert.equal(await page.getByTestId("account-signed-out").innerText(), "You're not signed in.");
      await screenshot(page, "settings-account-sign-out-not-final");
      await expectNoA11yViolations(page, "account tab, sign-out not final");
    });
    const stale = { state: "stale-marker", reason: "could not remove /home/ada/.config/corvane/signed-out: Operation not permitted" };
    const signedIn = { value: { access_token: "t", expires_at: 9e9, user: { id: "u", email: "ada@example.test" } } };
    await withPage("/settings?tab=account", { shell: { answers: { get_session: signedIn, get_sign_out_status: { value: stale } } } }, async ({ page }) => {
      const notice = page.getByRole("status").filter({ hasText: "You will be signed out at the next start" });
      await notice.waitFor();
      assert.ok((await notice.innerText()).includes(stale.reason));
      assert.equal(await page.getByTestId("account-email").innerText(), "ada@example.test");
      await screenshot(page, "settings-account-stale-marker");
      await expectNoA11yViolations(page, "account tab, stale marker");
    });
  });

  it("signed out, or outside the shell: You're not signed in.", async () => {
    await withPage("/settings", {}, async ({ page }) => {
      assert.equal(await page.getByTestId("account-signed-out").innerText(), "You're not signed in.");
      await expectNoA11yViolations(page, "account tab, signed out");
    });
    await withPage("/settings", { shell: false }, async ({ page }) => {
      assert.equal(await page.getByTestId("account-signed-out").innerText(), "You're not signed in.");
    });
  });
});

describe("general tab", () => {
  it("reads the plug-in, the stored switches and the installed products", () =>
    withPage(
      "/settings?tab=account",
      {
        shell: { answers: { "plugin:autostart|is_enabled": { value: true } } },
        storage: { "corvane:launcher:notifications": "false", "launcher:update:cadence": "weekly", "launcher:update:channel:sorrin": "beta" },
      },
      async ({ page }) => {
        await script(page, { installed: { kessary: "installed", drume: "installed", sorrin: "unknown" } });
        await tab(page, "General").click();
        const general = page.getByTestId("settings-general-tab");
        await page.getByTestId("installed-products").waitFor();
        assert.equal(await page.getByRole("switch", { name: "Launch Corvane on login" }).getAttribute("aria-checked"), "true");
        assert.equal(await page.getByRole("switch", { name: /notify/i }).getAttribute("aria-checked"), "false");
        assert.equal(await shownValue(page.getByTestId("update-cadence")), "On launch");
        assert.equal(await shownValue(page.getByLabel("Sorrin update channel")), "Beta");
        await noNativeSelect(page);
        assert.deepEqual(
          (await page.getByTestId("installed-products").locator("li").allInnerTexts()).map((t) => t.split("\n")[0].trim()),
          ["Kessary — 0.1.0", "Drume — 0.1.0"],
        );
        await screenshot(page, "settings-general");
        await expectNoA11yViolations(page, "general tab");
        void general;
      },
    ));

  it("no installed product: no Installed products section", () =>
    withPage("/settings?tab=general", {}, async ({ page }) => {
      // The tab asks about each product (and the status bar may have asked first).
      await page.waitForFunction(() => window.__double.calls.filter((c) => c.cmd === "is_installed").length >= 4);
      assert.equal(await page.getByTestId("installed-products").count(), 0);
      assert.equal(await page.getByRole("heading", { name: "Installed products" }).count(), 0);
    }));

  it("a refused launch-at-login change flips back; cadence, channel and notifications are stored", () =>
    withPage(
      "/settings?tab=general",
      { shell: { answers: { "plugin:autostart|enable": { error: "autostart: cannot write the entry" } } } },
      async ({ page }) => {
        const login = page.getByRole("switch", { name: "Launch Corvane on login" });
        await login.click();
        await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "plugin:autostart|enable"));
        await page.waitForFunction(() => document.querySelector('[role=switch][id="toggle-launch-corvane-on-login"]').getAttribute("aria-checked") === "false");
        await choose(page, page.getByTestId("update-cadence"), "Manual only");
        await choose(page, page.getByLabel("Drume update channel"), "Beta");
        await page.getByRole("switch", { name: /notify/i }).click();
        await page.getByRole("switch", { name: "High contrast" }).click();
        const stored = await page.evaluate(() => ({ ...localStorage }));
        assert.equal(stored["launcher:update:cadence"], "manual");
        assert.equal(stored["launcher:update:channel:drume"], "beta");
        assert.equal(stored["corvane:launcher:notifications"], "false");
        assert.equal(stored["corvane:shell:high-contrast"], "true");
        assert.equal(await page.locator("html").getAttribute("data-contrast"), "high");
        await screenshot(page, "settings-general-high-contrast");
        await expectNoA11yViolations(page, "general tab, high contrast");
      },
    ));

  // Through a stored proxy the manifests come from fetch_text, which the double answers.
  const manifest = (app, version) =>
    JSON.stringify({
      schemaVersion: 2,
      latest: version,
      releases: [
        {
          version,
          channel: "stable",
          publishedAt: "2025-01-31T09:15:00Z",
          artifacts: [{ app, platform: "linux", arch: "x64", filename: `${app}.AppImage`, url: `https://downloads.corvane.ai/${app}`, sha256: "ab".repeat(32), size: 10, signed: true }],
        },
      ],
    });

  it("Check for updates: Checking…, then the products with an update, from the channel just chosen", () =>
    withPage("/settings?tab=account", { storage: PROXY }, async ({ page }) => {
      await script(page, { installed: { brisel: "installed", drume: "installed" }, hold: ["fetch_text"] });
      await tab(page, "General").click();
      await choose(page, page.getByLabel("Drume update channel"), "Beta");
      const button = page.getByTestId("check-updates-button");
      await button.click();
      await page.waitForFunction(() => window.__held.fetch_text?.length === 2);
      assert.equal(await button.innerText(), "Checking…");
      assert.equal(await button.isDisabled(), true);
      const urls = (await calls(page, "fetch_text")).map((c) => c.args.url).sort();
      assert.deepEqual(urls, ["https://downloads.corvane.ai/beta/latest.json", "https://downloads.corvane.ai/stable/latest.json"]);
      const [first, second] = await calls(page, "fetch_text");
      for (const call of [first, second]) {
        assert.deepEqual(call.args.proxy, { scheme: "http", host: "proxy.test", port: 3128 });
        await release(page, "fetch_text", { value: call.args.url.includes("/beta/") ? manifest("drume", "0.1.0") : manifest("brisel", "1.2.0") });
      }
      const result = page.getByTestId("update-check-result");
      await result.waitFor();
      assert.deepEqual((await result.innerText()).split("\n").map((l) => l.trim()).filter(Boolean), ["Brisel — 1.2.0 available", "Get update"]);
      assert.equal(await page.getByTestId("get-update-drume").count(), 0, "up to date on its beta channel");
      assert.equal(await button.innerText(), "Check for updates");
      await screenshot(page, "settings-general-update");
      await expectNoA11yViolations(page, "general tab with an update");

      // "Get update" opens the update dialog for that product; closing it returns the focus there.
      const getUpdate = page.getByTestId("get-update-brisel");
      await getUpdate.click();
      const dialog = page.getByTestId("update-dialog");
      await dialog.waitFor();
      assert.match(await dialog.getByRole("heading").first().innerText(), /Brisel/);
      await page.waitForFunction(() => document.activeElement?.closest('[data-testid="update-dialog"]') !== null);
      await screenshot(page, "settings-general-update-dialog");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement?.dataset.testid === "get-update-brisel");
    }));

  it("launch at login: a stored state that arrives after the user's choice does not undo it", () =>
    withPage("/settings?tab=account", {}, async ({ page }) => {
      await script(page, { hold: ["plugin:autostart|is_enabled"] });
      await tab(page, "General").click();
      await page.waitForFunction(() => window.__held["plugin:autostart|is_enabled"]?.length === 1);
      const login = page.getByRole("switch", { name: "Launch Corvane on login" });
      await login.click();
      await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "plugin:autostart|enable"));
      assert.equal(await login.getAttribute("aria-checked"), "true");
      await release(page, "plugin:autostart|is_enabled", { value: false });
      await settle(page);
      assert.equal(await login.getAttribute("aria-checked"), "true", "the user's choice wins");
    }));

  it("the cadence select from the keyboard, and no native select on the tab", () =>
    withPage("/settings?tab=general", {}, async ({ page }) => {
      const cadence = page.getByRole("combobox", { name: "Check automatically" });
      await cadence.focus();
      await page.keyboard.press("Enter");
      const list = page.getByRole("listbox", { name: "Check automatically" });
      await list.waitFor();
      assert.deepEqual(await list.getByRole("option").allInnerTexts(), ["On launch", "Hourly", "Daily", "Manual only"]);
      assert.equal(await list.getByRole("option", { name: "On launch" }).getAttribute("aria-selected"), "true");
      await expectNoA11yViolations(page, "the cadence list open");
      await screenshot(page, "settings-general-cadence-open");
      // Typing moves within the open list; Enter chooses it.
      await page.keyboard.type("d");
      assert.equal(await cadence.getAttribute("aria-activedescendant"), await list.getByRole("option", { name: "Daily" }).getAttribute("id"));
      await page.keyboard.press("Enter");
      await list.waitFor({ state: "detached" });
      assert.equal(await shownValue(cadence), "Daily");
      assert.equal(await page.evaluate(() => localStorage.getItem("launcher:update:cadence")), "daily");
      assert.equal(await cadence.evaluate((el) => el === document.activeElement), true);
      // A click outside closes an open list without choosing.
      await page.keyboard.press("ArrowUp");
      await list.waitFor();
      await page.getByTestId("settings-page").getByRole("heading", { level: 1 }).click();
      await list.waitFor({ state: "detached" });
      assert.equal(await shownValue(cadence), "Daily");
      await noNativeSelect(page);
    }));

  it("Check for updates that reaches no manifest says so, not that everything is up to date", () =>
    withPage("/settings?tab=general", { storage: PROXY, shell: { answers: { fetch_text: { error: "request failed" } } } }, async ({ page }) => {
      await page.getByTestId("check-updates-button").click();
      const result = page.getByTestId("update-check-result");
      await result.waitFor();
      assert.equal((await result.innerText()).trim(), "Couldn't reach the downloads site through the proxy at proxy.test:3128. Check the proxy in Settings and retry.");
    }));

  it("installed products: no Uninstall that would refuse; the note says removal is the system's own tools' work", () =>
    withPage("/settings?tab=account", {}, async ({ page }) => {
      await script(page, { installed: { brisel: "installed", sorrin: "installed" } });
      await tab(page, "General").click();
      const rows = page.getByTestId("installed-products").getByRole("listitem");
      await rows.first().waitFor();
      assert.deepEqual((await rows.allInnerTexts()).map((t) => t.trim()), ["Sorrin — 0.1.0", "Brisel — 0.1.0"]);
      const section = page.getByRole("heading", { name: "Installed products" }).locator("xpath=ancestor::section[1]");
      assert.equal(await section.getByRole("button").count(), 0, "nothing offers to uninstall");
      assert.equal(await page.getByRole("button", { name: "Uninstall" }).count(), 0);
      assert.equal(
        await page.getByTestId("uninstall-note").innerText(),
        "The launcher does not remove products on this system. To uninstall one, use the system's own tools (the package manager or software centre it was installed with). You can reinstall it any time from the dashboard.",
      );
      await page.getByTestId("uninstall-note").scrollIntoViewIfNeeded();
      await screenshot(page, "settings-installed-products");
      await expectNoA11yViolations(page, "installed products");
      assert.deepEqual(await calls(page, "run_uninstaller"), []);
    }));

  it("after Get update has installed Kessary 0.1.1 the result no longer offers it, and every row names 0.1.1", () =>
    withPage(
      "/settings?tab=account",
      {
        downloads: {
          "/beta/latest.json": {
            schemaVersion: 2,
            latest: "0.1.1",
            releases: [
              {
                version: "0.1.1",
                channel: "beta",
                publishedAt: "2026-12-10T09:00:00Z",
                artifacts: [{ app: "kessary", platform: "linux", arch: "x64", filename: "kessary-0.1.1.deb", url: "https://downloads.corvane.ai/beta/kessary-0.1.1.deb", sha256: "ab".repeat(32), size: 10, signed: true }],
              },
            ],
          },
        },
        shell: { reachablePorts: [5103], answers: { download_artifact: { value: "/tmp/kessary-0.1.1.deb" } } },
      },
      async ({ page }) => {
        await script(page, { installed: { kessary: "installed" } });
        await tab(page, "General").click();
        await choose(page, page.getByTestId("channel-kessary"), "Beta");
        await page.getByTestId("check-updates-button").click();
        const result = page.getByTestId("update-check-result");
        await result.getByText("Kessary — 0.1.1 available").waitFor();
        await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "corvane_health_probe" && c.args.port === 5103));
        await page.getByTestId("get-update-kessary").click();

        // Kessary runs: the question lists it as it is now, 0.1.0, not the version about to be installed.
        const question = page.getByRole("alertdialog", { name: "Update Kessary to 0.1.1" });
        await question.waitFor();
        assert.deepEqual(await question.getByRole("listitem").allInnerTexts(), ["Kessary 0.1.0"]);
        await question.getByRole("button", { name: "Restart & update" }).click();
        const dialog = page.getByTestId("update-dialog");
        await dialog.getByText("Updated Kessary").waitFor();
        assert.deepEqual((await calls(page, "download_artifact")).map((c) => c.args.url), ["https://downloads.corvane.ai/beta/kessary-0.1.1.deb"]);
        await screenshot(page, "settings-update-done");
        await dialog.getByRole("button", { name: "Done" }).click();
        await dialog.waitFor({ state: "detached" });

        assert.equal(await result.getByText("Kessary — 0.1.1 available").count(), 0, "the installed update is not offered again");
        assert.equal(await page.getByTestId("get-update-kessary").count(), 0);
        assert.ok((await result.innerText()).includes("Everything's up to date."), await result.innerText());
        assert.deepEqual(
          (await page.getByTestId("installed-products").getByRole("listitem").allInnerTexts()).map((t) => t.trim()),
          ["Kessary — 0.1.1"],
        );
        await screenshot(page, "settings-update-cleared");
        await expectNoA11yViolations(page, "the General tab after the update");

        // A new check agrees.
        await page.getByTestId("check-updates-button").click();
        await page.waitForFunction(() => document.querySelector('[data-testid="check-updates-button"]')?.textContent === "Check for updates");
        assert.equal(await result.getByText("Kessary — 0.1.1 available").count(), 0);
      },
    ));
});

describe("bridges tab", () => {
  const lines = Array.from({ length: 300 }, (_, i) =>
    i % 50 === 7 ? `2025-01-31T09:15:${String(i % 60).padStart(2, "0")}.120Z ERROR request ${i} failed hard` : `12:00:${String(i % 60).padStart(2, "0")} info line ${i}`,
  );

  it("rows, the restart confirmation only for a healthy row, and its message", () =>
    withPage(
      "/settings?tab=bridges",
      {
        shell: {
          reachablePorts: [5101],
          answers: { is_installed: { value: "not-installed" }, restart_bridge: { value: { spawned: true, healthy: true, message: "Bridge on :5103 restarted and healthy." } } },
        },
      },
      async ({ page }) => {
        const brisel = page.getByTestId("bridge-row-brisel");
        await page.waitForFunction(() => document.querySelector('[data-testid="bridge-row-brisel"]')?.dataset.health === "healthy");
        assert.deepEqual(
          await page.getByTestId("bridge-rows").locator("[data-health]").evaluateAll((rows) => rows.map((r) => [r.dataset.testid, r.dataset.health])),
          [
            ["bridge-row-kessary", "unreachable"],
            ["bridge-row-sorrin", "unreachable"],
            ["bridge-row-brisel", "healthy"],
            ["bridge-row-drume", "unreachable"],
          ],
        );
        assert.ok((await brisel.innerText()).includes(":5101"));
        assert.ok((await brisel.innerText()).includes("Running"));
        assert.ok((await page.getByTestId("bridge-row-kessary").innerText()).includes("Not running"));
        const dev = page.getByTestId("dev-build-row-vantre");
        await dev.waitFor();
        assert.equal(await dev.getAttribute("data-signal"), "none");
        assert.ok((await dev.innerText()).includes("No development build found"));
        await screenshot(page, "settings-bridges");
        await expectNoA11yViolations(page, "bridges tab");

        // Not running: restarts at once.
        await page.getByTestId("bridge-restart-kessary").click();
        await page.getByTestId("bridge-message-kessary").waitFor();
        assert.equal(await page.getByTestId("bridge-message-kessary").innerText(), "Bridge on :5103 restarted and healthy.");
        assert.equal(await page.getByRole("dialog").count(), 0);
        assert.deepEqual((await calls(page, "restart_bridge")).map((c) => c.args), [{ port: 5103 }]);

        // Running: asks first; Cancel restarts nothing.
        await page.getByTestId("bridge-restart-brisel").click();
        const dialog = page.getByRole("dialog");
        await dialog.waitFor();
        assert.equal(await dialog.getByRole("heading").innerText(), "Restart Brisel's Bridge?");
        assert.ok((await dialog.innerText()).includes("Brisel's Bridge is running. Restarting it briefly interrupts the live engine on :5101."));
        await expectNoA11yViolations(page, "restart confirmation");
        await page.getByTestId("restart-cancel").click();
        await dialog.waitFor({ state: "detached" });
        assert.equal((await calls(page, "restart_bridge")).length, 1);
        await page.getByTestId("bridge-restart-brisel").click();
        await page.getByTestId("restart-confirm").click();
        await page.getByTestId("bridge-message-brisel").waitFor();
        assert.deepEqual((await calls(page, "restart_bridge")).map((c) => c.args.port), [5103, 5101]);
      },
    ));

  it("a port that another program holds reads so, asks no confirmation, and its restart says the port is in use", () =>
    withPage(
      "/settings?tab=bridges",
      {
        shell: {
          reachablePorts: [5101],
          foreignPorts: [5100, 5104],
          answers: {
            is_installed: { value: "not-installed" },
            restart_bridge: { value: { spawned: true, healthy: false, message: "Bridge on :5100 could not start: port 5100 is in use by another program." } },
          },
        },
      },
      async ({ page }) => {
        const sorrin = page.getByTestId("bridge-row-sorrin");
        await page.waitForFunction(() => document.querySelector('[data-testid="bridge-row-sorrin"]')?.dataset.health === "in-use");
        assert.equal(await sorrin.locator(".bridge-row-label").innerText(), "Port 5100 is in use by another program");
        assert.equal(await sorrin.getByText("Running").count(), 0);
        assert.ok((await page.getByTestId("bridge-row-brisel").innerText()).includes("Running"));
        // A development build's port held by another program is no development build running.
        const dev = page.getByTestId("dev-build-row-vantre");
        await dev.waitFor();
        assert.equal(await dev.getAttribute("data-signal"), "none");
        await screenshot(page, "settings-bridges-port-in-use");
        await expectNoA11yViolations(page, "bridges tab with a port in use");

        await page.getByRole("button", { name: "Restart Sorrin's Bridge" }).click();
        await page.getByTestId("bridge-message-sorrin").waitFor();
        assert.equal(await page.getByRole("dialog").count(), 0, "no running Bridge to interrupt: no confirmation");
        assert.equal(await page.getByTestId("bridge-message-sorrin").innerText(), "Bridge on :5100 could not start: port 5100 is in use by another program.");
        assert.equal(await sorrin.getAttribute("data-health"), "in-use");
        await expectNoA11yViolations(page, "bridges tab after the restart of a port in use");
      },
    ));

  it("two rows restart at once: each keeps its own marker, and a row shows what its restart answered", () =>
    withPage("/settings?tab=bridges", { shell: { reachablePorts: [] } }, async ({ page }) => {
      await script(page, { hold: ["restart_bridge"] });
      await page.waitForFunction(() => document.querySelector('[data-testid="bridge-row-sorrin"]')?.dataset.health === "unreachable");
      const kessary = page.getByTestId("bridge-restart-kessary");
      const sorrin = page.getByTestId("bridge-restart-sorrin");
      await kessary.click();
      await sorrin.click();
      await page.waitForFunction(() => window.__held.restart_bridge?.length === 2);
      for (const [button, name] of [[kessary, "Kessary"], [sorrin, "Sorrin"]]) {
        assert.equal(await button.innerText(), "Restarting…");
        // The accessible name follows the label.
        assert.equal(await page.getByRole("button", { name: `Restarting ${name}'s Bridge…` }).count(), 1);
      }
      await screenshot(page, "settings-bridges-two-restarts");
      await expectNoA11yViolations(page, "two Bridges restarting");
      // A row that restarts takes no second restart.
      await kessary.click({ force: true });
      assert.equal((await calls(page, "restart_bridge")).length, 2);

      // Sorrin's answer ends Sorrin's restart only; its row reads what the answer says.
      await release(page, "restart_bridge", { value: { spawned: true, healthy: true, message: "Bridge on :5100 restarted and healthy." } }, 1);
      await page.getByTestId("bridge-message-sorrin").waitFor();
      assert.equal(await page.getByTestId("bridge-row-sorrin").getAttribute("data-health"), "healthy");
      assert.match(await page.getByTestId("bridge-row-sorrin").innerText(), /Running/);
      assert.equal(await sorrin.innerText(), "Restart");
      assert.equal(await page.getByRole("button", { name: "Restart Sorrin's Bridge" }).count(), 1);
      assert.equal(await kessary.innerText(), "Restarting…", "Kessary still restarts");
      assert.equal(await page.getByTestId("bridge-message-kessary").count(), 0);

      await release(page, "restart_bridge", {
        value: { spawned: true, healthy: false, message: "Bridge on :5103 was (re)started but has not answered /api/health yet. If a product app already owns this port, quit it and try again." },
      });
      await page.getByTestId("bridge-message-kessary").waitFor();
      assert.equal(await kessary.innerText(), "Restart");
      assert.equal(await page.getByTestId("bridge-row-kessary").getAttribute("data-health"), "unreachable");
      // The focus stayed on the button the whole time.
      assert.equal(await kessary.evaluate((el) => el === document.activeElement), true);
    }));

  it("the restart confirmation gives the focus back to its Restart button", () =>
    withPage("/settings?tab=bridges", { shell: { reachablePorts: [5101] } }, async ({ page }) => {
      await page.waitForFunction(() => document.querySelector('[data-testid="bridge-row-brisel"]')?.dataset.health === "healthy");
      const restart = page.getByTestId("bridge-restart-brisel");
      await restart.focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') !== null);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await restart.evaluate((el) => el === document.activeElement), true);
      assert.equal((await calls(page, "restart_bridge")).length, 0);
    }));

  it("a restart failure is shown under its row", () =>
    withPage("/settings?tab=bridges", { shell: { answers: { restart_bridge: { error: "Bridge binary not found. Set CORVANE_BRIDGE_BIN or run 'dotnet build' for Corvane.Bridge." } } } }, async ({ page }) => {
      await page.waitForFunction(() => document.querySelector('[data-testid="bridge-row-sorrin"]')?.dataset.health === "unreachable");
      await page.getByTestId("bridge-restart-sorrin").click();
      const message = page.getByTestId("bridge-message-sorrin");
      await message.waitFor();
      assert.equal(await message.innerText(), "Bridge binary not found. Set CORVANE_BRIDGE_BIN or run 'dotnet build' for Corvane.Bridge.");
    }));

  it("the log viewer: count, severities, text only; scrolling up unpins and the button re-pins", () =>
    withPage("/settings?tab=bridges", { shell: { answers: { tail_bridge_log: { value: [...lines, "<img src=x onerror=alert(1)>"] } } } }, async ({ page }) => {
      const logs = page.getByTestId("bridge-logs-drume");
      await logs.click();
      const tail = page.getByTestId("bridge-log-tail");
      await tail.waitFor();
      assert.equal(await logs.getAttribute("aria-expanded"), "true");
      assert.deepEqual((await calls(page, "tail_bridge_log")).map((c) => c.args), [{ port: 5102 }], "no line count: the native default");
      assert.equal(await page.getByTestId("log-count").innerText(), "Drume Bridge log · 301");
      assert.equal(await tail.locator("img").count(), 0, "log lines are text");
      assert.ok((await tail.innerText()).includes("<img src=x onerror=alert(1)>"));
      assert.equal(await tail.locator('[data-severity="error"]').count(), 6);
      const scroll = page.getByTestId("log-scroll");
      const distance = () => scroll.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
      await page.waitForFunction(() => {
        const el = document.querySelector('[data-testid="log-scroll"]');
        return el.scrollHeight - el.scrollTop - el.clientHeight < 4;
      });
      const pin = page.getByTestId("pin-to-tail");
      assert.equal(await pin.innerText(), "Pinned to tail");
      assert.equal(await pin.getAttribute("aria-pressed"), "true");
      await screenshot(page, "settings-bridges-log");
      await expectNoA11yViolations(page, "bridges tab with a log open");

      await scroll.hover();
      await page.mouse.wheel(0, -600);
      await page.waitForFunction(() => document.querySelector('[data-testid="pin-to-tail"]').getAttribute("aria-pressed") === "false");
      assert.equal(await pin.innerText(), "Pin to tail");
      assert.ok((await distance()) > 100);
      await pin.click();
      assert.equal(await pin.innerText(), "Pinned to tail");
      assert.ok((await distance()) < 4);

      await logs.click();
      await tail.waitFor({ state: "detached" });
      assert.equal(await logs.getAttribute("aria-expanded"), "false");
    }));

  it("a log that cannot be read says why instead of looking empty", () =>
    withPage("/settings?tab=bridges", { shell: { answers: { tail_bridge_log: { error: "Cannot read Bridge log: stream did not contain valid UTF-8" } } } }, async ({ page }) => {
      await page.getByTestId("bridge-logs-kessary").click();
      const error = page.getByTestId("log-error");
      await error.waitFor();
      assert.equal(await error.innerText(), "Cannot read Bridge log: stream did not contain valid UTF-8");
      assert.equal(await error.getAttribute("role"), "alert");
      assert.equal(await page.getByTestId("log-empty").count(), 0);
      assert.equal(await page.getByTestId("log-count").innerText(), "Kessary Bridge log · 0");
      await screenshot(page, "settings-bridges-log-error");
      await expectNoA11yViolations(page, "bridges tab with an unreadable log");
    }));

  it("switching tabs back and forth stays within the native probe rate", () =>
    withPage("/settings?tab=general", {}, async ({ page }) => {
      await script(page, { stampProbes: true });
      for (let i = 0; i < 6; i += 1) {
        await tab(page, "Bridges").click();
        await page.getByTestId("settings-bridges-tab").waitFor();
        await tab(page, "Enterprise").click();
        await page.getByTestId("settings-enterprise-tab").waitFor();
      }
      await tab(page, "Bridges").click();
      await page.waitForFunction(() => document.querySelector('[data-testid="bridge-row-kessary"]')?.dataset.health === "unreachable");
      const stamps = await page.evaluate(() => window.__probeTimes);
      assert.ok(stamps.length >= 5, "the Bridges tab probed");
      const busiest = Math.max(...stamps.map((t) => stamps.filter((u) => u >= t && u < t + 1000).length));
      assert.ok(busiest <= 10, `at most 10 probes in any second, saw ${busiest}`);
    }));
});

describe("enterprise tab", () => {
  it("proxy form: refused values store nothing and say why under their field; a good one is stored trimmed", () =>
    withPage("/settings?tab=enterprise", {}, async ({ page }) => {
      const stored = () => page.evaluate(() => localStorage.getItem("corvane:launcher:proxy"));
      const host = page.getByRole("textbox", { name: "Host" });
      const port = page.getByRole("textbox", { name: "Port" });
      const save = page.getByRole("button", { name: "Save proxy" });
      const saved = page.getByTestId("proxy-saved");
      // The message under a field is its description and its own alert.
      const messageOf = async (field) => {
        const id = await field.getAttribute("aria-describedby");
        return id === null ? null : page.locator(`[id="${id}"]`).innerText();
      };
      await host.fill("  proxy.corp.test  ");
      await port.fill(" 3128 ");
      await save.click();
      await saved.waitFor();
      assert.deepEqual(JSON.parse(await stored()), { scheme: "http", host: "proxy.corp.test", port: 3128 });
      assert.equal(await host.inputValue(), "  proxy.corp.test  ", "the form keeps what was typed");

      await port.fill("99999");
      await save.click();
      await saved.waitFor({ state: "detached" });
      assert.equal(await messageOf(port), "Enter a port from 1 to 65535, digits only.");
      assert.equal(await port.getAttribute("aria-invalid"), "true");
      assert.deepEqual(JSON.parse(await stored()), { scheme: "http", host: "proxy.corp.test", port: 3128 }, "the earlier record stays");
      await screenshot(page, "settings-enterprise-proxy-refused");
      await expectNoA11yViolations(page, "proxy form with a refused port");
      // Editing the field takes its message away.
      await port.fill("8080");
      assert.equal(await messageOf(port), null);

      for (const [typed, message] of [
        ["proxy.corp:8080", "Enter the host without a port; the port goes in the Port field."],
        ["proxy.corp#x", 'A proxy host cannot contain "#".'],
        ["proxy.corp?x", 'A proxy host cannot contain "?".'],
        ["user@evil.test", 'A proxy host cannot contain "@".'],
        ["http://proxy.corp", "Enter the host name only, without the scheme (choose it under Scheme)."],
      ]) {
        await host.fill(typed);
        await save.click();
        assert.equal(await messageOf(host), message, typed);
        assert.equal(await saved.count(), 0);
        assert.deepEqual(JSON.parse(await stored()), { scheme: "http", host: "proxy.corp.test", port: 3128 }, `${typed} stores nothing`);
      }
      await expectNoA11yViolations(page, "proxy form with a refused host");

      await choose(page, page.getByRole("combobox", { name: "Scheme" }), "https");
      await host.fill("[2001:db8::1]");
      await save.click();
      await saved.waitFor();
      assert.equal(await messageOf(host), null);
      assert.deepEqual(JSON.parse(await stored()), { scheme: "https", host: "[2001:db8::1]", port: 8080 });
      await screenshot(page, "settings-enterprise");
      await expectNoA11yViolations(page, "enterprise tab");
      await noNativeSelect(page);
      await page.getByTestId("proxy-clear").click();
      assert.equal(await stored(), null);
      assert.equal(await host.inputValue(), "");
      assert.equal(await shownValue(page.getByTestId("proxy-scheme")), "http");
      assert.equal(await saved.count(), 0);
    }));

  // One table of hosts for the form and the core (the native tests read it too):
  // typed into the form, each is saved exactly when the core would use it.
  it("proxy form: every host of the shared table is saved exactly when the core accepts it", () =>
    withPage("/settings?tab=enterprise", {}, async ({ page }) => {
      // Rows that Chromium's URL parser judges otherwise than the web view are left to the e2e test.
      const rows = JSON.parse(readFileSync(join(repoRoot, "tests/data/proxy/hosts.json"), "utf8")).rows.filter((r) => !r.skip?.chromium);
      const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("corvane:launcher:proxy"))?.host ?? null);
      const host = page.getByRole("textbox", { name: "Host" });
      const saved = page.getByTestId("proxy-saved");
      const hostMessage = async () => {
        const id = await host.getAttribute("aria-describedby");
        return id === null ? null : page.locator(`[id="${id}"]`).innerText();
      };
      await page.getByRole("textbox", { name: "Port" }).fill("3128");
      const verdict = new Map(rows.map((r) => [r.host, r.accepted]));
      for (const row of rows) {
        await host.fill(row.host);
        // A text field turns a line break into a space as it is put in: the form
        // then holds another host of the table, and is held to that row.
        const value = await host.inputValue();
        const shown = value === row.host ? JSON.stringify(row.host) : `${JSON.stringify(row.host)} held as ${JSON.stringify(value)}`;
        assert.ok(verdict.has(value), `${shown} is a host of the table`);
        const accepted = verdict.get(value);
        const before = await stored();
        await page.getByRole("button", { name: "Save proxy" }).click();
        if (accepted) {
          await page.waitForFunction((h) => JSON.parse(localStorage.getItem("corvane:launcher:proxy"))?.host === h, value);
          assert.equal(await saved.innerText(), "Saved.", shown);
          assert.equal(await hostMessage(), null, shown);
        } else {
          const message = await until(hostMessage, { message: `the message under Host for ${shown}` });
          assert.ok(message.length > 0, shown);
          assert.equal(await saved.count(), 0, `${shown} is not saved`);
          assert.equal(await stored(), before, `${shown} stores nothing`);
        }
      }
      // The white space the core refuses, as the form says it.
      await host.fill("proxy\u00a0corp");
      await page.getByRole("button", { name: "Save proxy" }).click();
      assert.equal(await until(hostMessage), "A proxy host cannot contain white space.");
      await screenshot(page, "settings-enterprise-proxy-white-space");
      await expectNoA11yViolations(page, "proxy form refusing white space");
      // Characters the URL parser does not read as a host: an IPv4 number out of range.
      await host.fill("1.2.3.256");
      await page.getByRole("button", { name: "Save proxy" }).click();
      await until(async () => (await hostMessage()) === "Enter a valid host name or IP address.", { message: "the message for 1.2.3.256" });
      await screenshot(page, "settings-enterprise-proxy-not-a-host");
      await expectNoA11yViolations(page, "proxy form refusing a host the URL parser does not read");
    }));

  it("the stored proxy fills the form at mount", () =>
    withPage("/settings?tab=enterprise", { storage: { "corvane:launcher:proxy": JSON.stringify({ scheme: "https", host: "p.test", port: 8443 }) } }, async ({ page }) => {
      assert.equal(await shownValue(page.getByTestId("proxy-scheme")), "https");
      assert.equal(await page.getByTestId("proxy-host").inputValue(), "p.test");
      assert.equal(await page.getByTestId("proxy-port").inputValue(), "8443");
    }));

  it("the scheme select from the keyboard: it opens, moves, chooses, closes, and keeps the focus", () =>
    withPage("/settings?tab=enterprise", {}, async ({ page }) => {
      const scheme = page.getByRole("combobox", { name: "Scheme" });
      await scheme.focus();
      await page.keyboard.press("ArrowDown");
      const list = page.getByRole("listbox", { name: "Scheme" });
      await list.waitFor();
      assert.equal(await scheme.getAttribute("aria-expanded"), "true");
      await screenshot(page, "settings-enterprise-scheme-open");
      await expectNoA11yViolations(page, "the scheme list open");
      await page.keyboard.press("End");
      assert.equal(await list.locator('[data-active="true"]').innerText(), "https");
      await page.keyboard.press("Enter");
      await list.waitFor({ state: "detached" });
      assert.equal(await shownValue(scheme), "https");
      assert.equal(await scheme.evaluate((el) => el === document.activeElement), true, "the focus stays on the trigger");
      // Escape closes without choosing; Space opens; Home goes to the first option.
      await page.keyboard.press(" ");
      await list.waitFor();
      await page.keyboard.press("Home");
      await page.keyboard.press("Escape");
      await list.waitFor({ state: "detached" });
      assert.equal(await shownValue(scheme), "https");
      // Typing picks the matching option without opening the list.
      await page.keyboard.type("h");
      assert.equal(await shownValue(scheme), "http");
      assert.equal(await list.count(), 0);
      // Tab leaves, and the list does not stay open behind.
      await page.keyboard.press("ArrowDown");
      await list.waitFor();
      await page.keyboard.press("Tab");
      await list.waitFor({ state: "detached" });
      assert.equal(await page.getByRole("textbox", { name: "Host" }).evaluate((el) => el === document.activeElement), true);
    }));

  const bundle = "/media/usb/Brisel-1.2.0.AppImage";

  it("side-load: the open dialog, the confirmation, the checksum lower-cased and trimmed; the result names the bundle", () =>
    withPage(
      "/settings?tab=enterprise",
      {
        shell: {
          answers: {
            "plugin:dialog|open": { value: bundle },
            sideload_import: { value: { path: bundle, sha256: "ab".repeat(32), sizeBytes: 1234 } },
          },
        },
      },
      async ({ page }) => {
        const install = page.getByTestId("sideload-install");
        assert.equal(await install.isDisabled(), true);
        await page.getByTestId("sideload-pick").click();
        await page.getByTestId("sideload-path").waitFor();
        assert.equal(await page.getByTestId("sideload-path").innerText(), bundle);
        assert.deepEqual((await calls(page, "plugin:dialog|open")).map((c) => c.args), [{ options: { multiple: false, directory: false } }]);
        assert.equal(await install.isDisabled(), true, "no checksum yet");
        await page.getByTestId("sideload-checksum").fill(`  ${"AB".repeat(32)} `);
        await install.click();
        const dialog = page.getByTestId("sideload-confirm-dialog");
        await dialog.waitFor();
        assert.equal(await dialog.getByRole("heading").innerText(), "Install Brisel-1.2.0.AppImage?");
        assert.ok((await dialog.innerText()).includes(`Corvane verifies ${bundle} against the SHA-256 you entered`));
        await screenshot(page, "settings-sideload-confirm");
        await expectNoA11yViolations(page, "side-load confirmation");
        await page.getByTestId("sideload-confirm").click();
        await page.getByTestId("sideload-result-ok").waitFor();
        // The installer was started by the system; the line says so, and stays true.
        assert.equal(await page.getByTestId("sideload-result-ok").innerText(), "Verified — SHA-256 matches (1234 bytes). Installer started.");
        assert.equal(await page.getByTestId("sideload-result-bundle").innerText(), "Brisel-1.2.0.AppImage");
        assert.deepEqual((await calls(page, "sideload_import")).map((c) => c.args), [{ bundlePath: bundle, expectedSha256: "ab".repeat(32) }]);
        // Closed by Install, the dialog gives the focus back to the button that opened it.
        await page.waitForFunction(() => document.activeElement?.dataset.testid === "sideload-install");
        await screenshot(page, "settings-sideload-installed");
      },
    ));

  it("side-load: a checksum that is not 64 hex characters is refused under the field, before any confirmation", () =>
    withPage("/settings?tab=enterprise", { shell: { answers: { "plugin:dialog|open": { value: bundle } } } }, async ({ page }) => {
      await page.getByTestId("sideload-pick").click();
      await page.getByTestId("sideload-path").waitFor();
      const field = page.getByRole("textbox", { name: "Expected SHA-256 (lowercase hex)" });
      for (const [typed, message] of [
        ["00", "A SHA-256 has 64 characters; this one has 2."],
        [`${"ab".repeat(31)}zz`, "A SHA-256 holds only the digits 0–9 and the letters a–f."],
      ]) {
        await field.fill(typed);
        await page.getByTestId("sideload-install").click();
        const id = await field.getAttribute("aria-describedby");
        assert.equal(await page.locator(`[id="${id}"]`).innerText(), message);
        assert.equal(await page.getByTestId("sideload-confirm-dialog").count(), 0, "no confirmation");
      }
      assert.equal((await calls(page, "sideload_import")).length, 0);
      await screenshot(page, "settings-sideload-checksum-refused");
      await expectNoA11yViolations(page, "side-load with a malformed checksum");
    }));

  it("side-load: one import at a time; another bundle cannot be chosen while one is verified", () =>
    withPage("/settings?tab=enterprise", { shell: { answers: { "plugin:dialog|open": { value: bundle } } } }, async ({ page }) => {
      await script(page, { hold: ["sideload_import"] });
      await page.getByTestId("sideload-pick").click();
      await page.getByTestId("sideload-path").waitFor();
      await page.getByTestId("sideload-checksum").fill("ab".repeat(32));
      await page.getByTestId("sideload-install").click();
      await page.getByTestId("sideload-confirm").click();
      await page.waitForFunction(() => window.__held.sideload_import?.length === 1);
      const pick = page.getByTestId("sideload-pick");
      assert.equal(await page.getByTestId("sideload-install").innerText(), "Verifying…");
      assert.equal(await pick.isDisabled(), true, "Choose bundle… waits for the import");
      await pick.dispatchEvent("click");
      assert.equal((await calls(page, "plugin:dialog|open")).length, 1, "no second dialog");
      await release(page, "sideload_import", { error: "integrity check failed — bundle rejected, not installed" });
      await page.getByTestId("sideload-result-rejected").waitFor();
      assert.equal(await page.getByTestId("sideload-result-bundle").innerText(), "Brisel-1.2.0.AppImage");
      assert.equal(await pick.isDisabled(), false);
    }));

  for (const [why, nativeText] of [
    ["the rate refusal", "rate-limited: max 10 calls/sec for `sideload_import`"],
    ["an installer that did not start", "failed to launch verified installer: xdg-open: no method available for opening '/media/usb/Brisel-1.2.0.AppImage'"],
  ]) {
    it(`side-load: ${why} shows the native error, not the integrity text`, () =>
      withPage(
        "/settings?tab=enterprise",
        { shell: { answers: { "plugin:dialog|open": { value: bundle }, sideload_import: { error: nativeText } } } },
        async ({ page }) => {
          await page.getByTestId("sideload-pick").click();
          await page.getByTestId("sideload-checksum").fill("ab".repeat(32));
          await page.getByTestId("sideload-install").click();
          await page.getByTestId("sideload-confirm").click();
          const error = page.getByTestId("sideload-result-error");
          await error.waitFor();
          assert.equal(await error.innerText(), `Not installed: ${nativeText}`);
          assert.equal(await page.getByTestId("sideload-result-rejected").count(), 0);
          await screenshot(page, `settings-sideload-${why.replace(/\W+/g, "-")}`);
          await expectNoA11yViolations(page, `side-load, ${why}`);
        },
      ));
  }

  it("side-load rejected; a path ending in a slash is 'this bundle'", () =>
    withPage(
      "/settings?tab=enterprise",
      { shell: { answers: { "plugin:dialog|open": { value: "/media/usb/" }, sideload_import: { error: "integrity check failed — bundle rejected, not installed" } } } },
      async ({ page }) => {
        await page.getByTestId("sideload-pick").click();
        await page.getByTestId("sideload-checksum").fill("0".repeat(64));
        await page.getByTestId("sideload-install").click();
        assert.equal(await page.getByTestId("sideload-confirm-dialog").getByRole("heading").innerText(), "Install this bundle?");
        await page.getByTestId("sideload-confirm").click();
        await page.getByTestId("sideload-result-rejected").waitFor();
        assert.equal(await page.getByTestId("sideload-result-rejected").innerText(), "Integrity check failed — bundle rejected, not installed.");
        await expectNoA11yViolations(page, "side-load rejected");
      },
    ));

  it("diagnostics: a cancelled save dialog shows no message; the options are exact; the payload comes first", () =>
    withPage("/settings?tab=enterprise", { storage: PROXY }, async ({ page }) => {
      const button = page.getByTestId("diagnostics-export");
      await button.click();
      await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "plugin:dialog|save"));
      await page.waitForFunction(() => document.querySelector('[data-testid="diagnostics-export"]').innerText === "Export diagnostics");
      assert.equal(await page.getByTestId("diagnostics-done").count(), 0);
      assert.equal(await page.getByTestId("diagnostics-error").count(), 0);
      const all = await calls(page);
      const save = all.findIndex((c) => c.cmd === "plugin:dialog|save");
      assert.deepEqual(all[save].args, { options: { defaultPath: "corvane-diagnostics.json", filters: [{ name: "JSON", extensions: ["json"] }] } });
      // (The Bridges poll of the tab checks the development build's installation too.)
      const catalogue = (c) => c.cmd === "is_installed" && !String(c.args.bundleId).endsWith("vantre");
      const asked = new Set(all.slice(0, save).filter(catalogue).map((c) => c.args.bundleId));
      assert.equal(asked.size, 4, "installation checked before the dialog");
      assert.equal((await calls(page, "export_diagnostics")).length, 0);
    }));

  it("diagnostics: saved, with the stored proxy; a write failure shows the one error text", () =>
    withPage(
      "/settings?tab=enterprise",
      {
        storage: { "corvane:launcher:proxy": JSON.stringify({ scheme: "http", host: "stored.test", port: 3128 }) },
        // The shared service port answers, and of the products only Brisel's own port.
        shell: {
          reachablePorts: [5050, 5101],
          answers: {
            "plugin:dialog|save": { value: "/tmp/out/corvane-diagnostics.json" },
            export_diagnostics: { value: "/tmp/out/corvane-diagnostics.json" },
            "plugin:app|version": { value: "0.2.0-beta.1" },
          },
        },
      },
      async ({ page }) => {
        await page.getByTestId("proxy-host").fill("unsaved.test");
        // The tab polls each Bridge's own port; the export reports the last poll.
        await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "corvane_health_probe" && c.args.port === 5104));
        await settle(page);
        await page.getByTestId("diagnostics-export").click();
        await page.getByTestId("diagnostics-done").waitFor();
        assert.equal(await page.getByTestId("diagnostics-done").innerText(), "Saved to /tmp/out/corvane-diagnostics.json");
        const [call] = await calls(page, "export_diagnostics");
        assert.equal(call.args.path, "/tmp/out/corvane-diagnostics.json");
        const payload = JSON.parse(call.args.payloadJson);
        assert.equal(call.args.payloadJson, JSON.stringify(payload, null, 2));
        assert.deepEqual(Object.keys(payload), ["generatedAt", "launcher", "online", "proxy", "products"]);
        assert.deepEqual(payload.proxy, { scheme: "http", host: "stored.test", port: 3128 });
        // The program's version, the one the status bar shows.
        assert.deepEqual(payload.launcher, { version: "0.2.0-beta.1" });
        // Each product is reachable by its own Bridge port, whatever the shared port says.
        assert.deepEqual(
          payload.products.map((p) => [p.key, p.installation, p.update, p.bridgePort, p.reachable]),
          [
            ["kessary", "unknown", "unknown", 5103, false],
            ["sorrin", "unknown", "unknown", 5100, false],
            ["brisel", "unknown", "unknown", 5101, true],
            ["drume", "unknown", "unknown", 5102, false],
          ],
        );
        assert.equal(payload.online, true);
        await screenshot(page, "settings-diagnostics-done");
        await page.evaluate(() => window.__double.answer("export_diagnostics", { error: "failed to write diagnostics: Permission denied" }));
        await page.getByTestId("diagnostics-export").click();
        await page.getByTestId("diagnostics-error").waitFor();
        assert.equal(await page.getByTestId("diagnostics-error").innerText(), "Could not write the diagnostics bundle.");
        await expectNoA11yViolations(page, "diagnostics error");
      },
    ));

  it("diagnostics: leaving the tab while the payload is built opens no save dialog over another page", () =>
    withPage("/settings?tab=enterprise", { storage: PROXY }, async ({ page }) => {
      await script(page, { hold: ["is_installed", "fetch_text"] });
      await page.getByTestId("diagnostics-export").click();
      await page.waitForFunction(() => window.__held.is_installed?.length >= 4 && window.__held.fetch_text?.length >= 1);
      await tab(page, "General").click();
      await page.getByTestId("settings-general-tab").waitFor();
      // The payload's slow part ends after the tab was left.
      await releaseAll(page, "fetch_text", { error: "request failed" });
      await releaseAll(page, "is_installed", { value: "not-installed" });
      await settle(page);
      assert.deepEqual(await calls(page, "plugin:dialog|save"), []);
    }));

  it("diagnostics: the online state is read when the payload is built, after its slow part", () =>
    withPage(
      "/settings?tab=enterprise",
      { storage: PROXY, shell: { answers: { "plugin:dialog|save": { value: "/tmp/d.json" }, export_diagnostics: { value: "/tmp/d.json" } } } },
      async ({ page, context }) => {
        await script(page, { hold: ["is_installed"] });
        await page.getByTestId("diagnostics-export").click();
        await page.waitForFunction(() => window.__held.is_installed?.length >= 4);
        await context.setOffline(true);
        await page.waitForFunction(() => navigator.onLine === false);
        await releaseAll(page, "is_installed", { value: "installed" });
        await page.getByTestId("diagnostics-done").waitFor();
        await context.setOffline(false);
        const payload = JSON.parse((await calls(page, "export_diagnostics"))[0].args.payloadJson);
        assert.equal(payload.online, false);
        assert.deepEqual(payload.products.map((p) => p.installation), ["installed", "installed", "installed", "installed"]);
      },
    ));

  it("a save dialog that fails returns the export to idle", () =>
    withPage("/settings?tab=enterprise", { storage: PROXY, shell: { answers: { "plugin:dialog|save": { error: "dialog: no display" } } } }, async ({ page }) => {
      await page.getByTestId("diagnostics-export").click();
      await page.waitForFunction(() => window.__double.calls.some((c) => c.cmd === "plugin:dialog|save"));
      await page.waitForFunction(() => document.querySelector('[data-testid="diagnostics-export"]').innerText === "Export diagnostics");
      assert.equal(await page.getByTestId("diagnostics-export").isDisabled(), false);
    }));
});

describe("the version the launcher installed", () => {
  const UPDATED = { "corvane:launcher:installed-versions": JSON.stringify({ brisel: "0.2.0" }) };
  const BRISEL_020 = {
    "/stable/latest.json": {
      schemaVersion: 2,
      latest: "0.2.0",
      releases: [
        {
          version: "0.2.0",
          channel: "stable",
          publishedAt: "2026-12-10T09:00:00Z",
          artifacts: [{ app: "brisel", platform: "linux", arch: "x64", filename: "brisel.AppImage", url: "https://downloads.corvane.ai/brisel", sha256: "ab".repeat(32), size: 10, signed: true }],
        },
      ],
    },
  };

  it("names it in Installed products and the exported diagnostics, and the catalogue's where it has none", () =>
    withPage(
      "/settings?tab=account",
      {
        storage: UPDATED,
        downloads: BRISEL_020,
        shell: { answers: { "plugin:dialog|save": { value: "/tmp/d.json" }, export_diagnostics: { value: "/tmp/d.json" } } },
      },
      async ({ page }) => {
        await script(page, { installed: { brisel: "installed", drume: "installed" } });
        await tab(page, "General").click();
        const rows = page.getByTestId("installed-products").getByRole("listitem");
        await rows.first().waitFor();
        assert.deepEqual((await rows.allInnerTexts()).map((t) => t.split("\n")[0].trim()), ["Brisel — 0.2.0", "Drume — 0.1.0"]);

        await expectNoA11yViolations(page, "installed products of an updated product");
        await screenshot(page, "settings-installed-updated");

        await tab(page, "Enterprise").click();
        await page.getByRole("button", { name: "Export diagnostics" }).click();
        await page.getByTestId("diagnostics-done").waitFor();
        const payload = JSON.parse((await calls(page, "export_diagnostics"))[0].args.payloadJson);
        assert.deepEqual(
          payload.products.map((p) => [p.key, p.version, p.installation, p.update]),
          [
            ["kessary", "0.1.0", "not-installed", "not-installed"],
            ["sorrin", "0.1.0", "not-installed", "not-installed"],
            ["brisel", "0.2.0", "installed", "up-to-date"],
            ["drume", "0.1.0", "installed", "unknown"],
          ],
        );
      },
    ));
});
