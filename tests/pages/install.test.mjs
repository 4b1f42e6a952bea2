import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { calls, expectNoA11yViolations, screenshot, startSuite } from "./harness.mjs";
import { artifact, card, emit, gridReady, makeWithDashboard, manifest, pending, release } from "./dashboard-fixtures.mjs";

let suite;
before(async () => {
  suite = await startSuite();
});
after(async () => {
  await suite?.close();
});
const withDashboard = makeWithDashboard(() => suite);

const INSTALLED = { kessary: "installed", sorrin: "installed", brisel: "installed", drume: "not-installed" };
const DRUME = "com.corvane.ai.drume";
const drumeChecks = (page) => calls(page, "is_installed").then((list) => list.filter((c) => c.args.bundleId === DRUME).length);
const waitDrumeChecks = (page, n) =>
  page.waitForFunction(([id, n]) => window.__double.calls.filter((x) => x.cmd === "is_installed" && x.args.bundleId === id).length >= n, [DRUME, n]);
const stable = manifest("0.2.0", [artifact("drume"), artifact("drume", { platform: "macos", arch: "arm64", url: "https://downloads.corvane.ai/stable/drume.dmg" })]);
const count = (page, cmd) => calls(page, cmd).then((list) => list.length);
const waitCount = (page, cmd, n) =>
  page.waitForFunction(([c, n]) => window.__double.calls.filter((x) => x.cmd === c).length >= n, [cmd, n]);

async function openDrume(page) {
  await gridReady(page);
  await card(page, "drume").getByRole("button", { name: "Open Drume" }).click();
}

describe("install dialog", () => {
  it("runs through download progress, checksum and installer to the product opening", () =>
    withDashboard("/", { installed: INSTALLED, stable, held: ["download_artifact", "verify_checksum", "run_installer"] }, async ({ page }) => {
      await openDrume(page);
      const dialog = page.getByRole("dialog", { name: "Install Drume" });
      await dialog.waitFor();
      await pending(page, "download_artifact");
      const bar = dialog.getByRole("progressbar", { name: "Downloading…" });
      assert.equal(await bar.getAttribute("aria-valuenow"), "0");
      assert.equal(await dialog.locator('[aria-current="step"]').innerText(), "2\nDownload");
      assert.equal(await emit(page, "install-progress", { downloaded: 512, total: 1024, url: artifact("drume").url }), 1);
      await dialog.getByText("50%").waitFor();
      await emit(page, "install-progress", { downloaded: 768, total: 0, url: artifact("drume").url });
      await dialog.getByText("75%").waitFor();
      assert.equal(await bar.getAttribute("aria-valuenow"), "75");
      await screenshot(page, "install-dialog-downloading");
      await expectNoA11yViolations(page, "the install dialog mid-download");

      assert.deepEqual((await calls(page, "download_artifact"))[0].args, {
        url: artifact("drume").url,
        expectedSize: 1024,
        filename: "drume-0.2.0-amd64.deb",
        proxy: null,
      });
      await release(page, "download_artifact", { value: "/tmp/drume-0.2.0-amd64.deb" });
      await dialog.getByText("Checking the download's integrity…").waitFor();
      // the subscription ends with the download: later progress is not shown
      await waitCount(page, "plugin:event|unlisten", 1);
      assert.deepEqual((await calls(page, "verify_checksum"))[0].args, { path: "/tmp/drume-0.2.0-amd64.deb", expectedSha256: artifact("drume").sha256 });
      await release(page, "verify_checksum", { value: null });
      await dialog.getByText("Running the installer…").waitFor();
      // Asked for once the dialog shows the stage (and "Close").
      await pending(page, "run_installer");
      assert.deepEqual((await calls(page, "run_installer"))[0].args, { path: "/tmp/drume-0.2.0-amd64.deb", expectedSha256: artifact("drume").sha256 });
      const checks = await count(page, "is_installed");
      await page.evaluate(() => (window.__test.installed.drume = "installed"));
      await release(page, "run_installer", { value: null });

      const done = page.getByRole("dialog", { name: "Drume installed" });
      await done.waitFor();
      assert.ok((await done.innerText()).includes("Drume is installed and opening now."));
      assert.deepEqual((await calls(page, "open_product_url")).map((c) => c.args), [{ url: "corvane-drume://" }]);
      await expectNoA11yViolations(page, "the finished install");
      await waitCount(page, "is_installed", checks + 4);
      await card(page, "drume").getByText("Installed on this machine").waitFor();
      await done.getByRole("button", { name: "Done" }).click();
      await done.waitFor({ state: "detached" });
    }));

  it("an installer that takes a while: the dialog stays at Install until the check reads the product installed", () =>
    withDashboard("/", { installed: INSTALLED, stable, held: ["run_installer"] }, async ({ page }) => {
      await openDrume(page);
      const dialog = page.getByRole("dialog", { name: "Install Drume" });
      await pending(page, "run_installer");
      await release(page, "run_installer", { value: null });
      // The installer was started; the product is not there yet, and the dialog says so.
      const after = await drumeChecks(page);
      await waitDrumeChecks(page, after + 2);
      assert.equal(await dialog.getByText("Running the installer…").count(), 1);
      assert.equal(await dialog.locator('[aria-current="step"]').innerText(), "4\nInstall");
      assert.equal(await page.getByText("Drume is installed and opening now.").count(), 0);
      assert.deepEqual(await calls(page, "open_product_url"), []);
      await screenshot(page, "install-dialog-installer-running");
      await expectNoA11yViolations(page, "the install dialog waiting for the installer");

      await page.evaluate(() => (window.__test.installed.drume = "installed"));
      const done = page.getByRole("dialog", { name: "Drume installed" });
      await done.waitFor();
      assert.ok((await done.innerText()).includes("Drume is installed and opening now."));
      // Every step is behind a finished install, none is still current.
      assert.equal(await done.locator('[aria-current="step"]').count(), 0);
      assert.equal(await done.locator('.ph-stepper-step[data-state="complete"]').count(), 5);
      assert.deepEqual((await calls(page, "open_product_url")).map((c) => c.args.url), ["corvane-drume://"]);
      await screenshot(page, "install-dialog-done");
      await expectNoA11yViolations(page, "the finished install with every step complete");
    }));

  it("an installer that never places the product: after the bound, the dialog says it has not finished", () =>
    withDashboard("/", { installed: INSTALLED, stable, held: ["run_installer"], clock: true }, async ({ page }) => {
      await openDrume(page);
      const dialog = page.getByRole("dialog", { name: "Install Drume" });
      await pending(page, "run_installer");
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await release(page, "run_installer", { value: null });
      const failure = dialog.getByRole("alert");
      // Minutes of checks, moved on by the test's clock one check at a time.
      for (let i = 0; i < 400 && !(await failure.count()); i++) {
        const seen = await drumeChecks(page);
        await page.clock.runFor(2_000);
        await page.waitForFunction(
          ([id, n]) => window.__double.calls.filter((x) => x.cmd === "is_installed" && x.args.bundleId === id).length > n || !!document.querySelector('[role="dialog"] [role="alert"]'),
          [DRUME, seen],
        );
      }
      assert.deepEqual(await failure.locator("p").allInnerTexts(), [
        "Installation not finished",
        "The installer hasn't finished yet. Once it has, open Drume from its card.",
      ]);
      assert.equal(await dialog.getByRole("button", { name: "Retry" }).count(), 0);
      assert.deepEqual(await calls(page, "open_product_url"), []);
      await page.clock.resume();
      await screenshot(page, "install-dialog-unfinished");
      await expectNoA11yViolations(page, "the unfinished install");
    }));

  const FAILURES = [
    ["download", "download_artifact", "disk-full: No space left on device", "Not enough disk space", "No space left on device"],
    ["download", "download_artifact", "network: connection reset by peer", "Download interrupted", "connection reset by peer"],
    [
      "download",
      "download_artifact",
      "network: the download stalled: less than 1 KiB a second arrived for 30 seconds",
      "Download interrupted",
      "the download stalled: less than 1 KiB a second arrived for 30 seconds",
    ],
    ["checksum", "verify_checksum", "checksum-mismatch: expected abab, got cdcd", "Integrity check failed", "expected abab, got cdcd"],
    ["installer", "run_installer", "permission: Permission denied", "Permission needed", "Permission denied"],
    [
      "installer",
      "run_installer",
      "av-quarantine: the installer is gone",
      "Blocked by antivirus",
      "This build isn't code-signed yet, so antivirus may quarantine it. Add an exception and retry.",
    ],
  ];
  for (const [step, cmd, text, title, detail] of FAILURES) {
    it(`a ${step} failure "${text}" shows "${title}" and Retry runs again`, () =>
      withDashboard("/", { installed: INSTALLED, stable, shell: { answers: { [cmd]: { error: text } } } }, async ({ page }) => {
        await openDrume(page);
        const dialog = page.getByRole("dialog", { name: "Install Drume" });
        const failure = dialog.getByRole("alert");
        await failure.waitFor();
        assert.deepEqual(await failure.locator("p").allInnerTexts(), [title, detail]);
        assert.equal(await dialog.getByTestId("install-stepper").count(), 0);
        const close = dialog.getByTestId("install-close");
        assert.equal(await close.innerText(), "Close");
        assert.equal(await close.getAttribute("data-variant"), "primary");
        await screenshot(page, `install-dialog-failed-${text.replace(/\W+/g, "-").slice(0, 60)}`);
        await expectNoA11yViolations(page, `the ${title} failure`);
        assert.equal(await count(page, cmd), 1);
        assert.deepEqual(await calls(page, "open_product_url"), []);
        await dialog.getByRole("button", { name: "Retry" }).click();
        await waitCount(page, cmd, 2);
        await failure.waitFor();
        await close.click();
        await dialog.waitFor({ state: "detached" });
      }));
  }

  // Retry stays on screen, busy, until that has been seen; the new result comes after.
  const retryButton = (dialog) => dialog.getByTestId("install-retry");
  it("Retry is busy, with the keyboard focus kept on it, while the new run finds its build; then the new result", () =>
    withDashboard("/", { installed: INSTALLED, stable, shell: { answers: { download_artifact: { error: "network: connection reset by peer" } } } }, async ({ page }) => {
      await openDrume(page);
      const dialog = page.getByRole("dialog", { name: "Install Drume" });
      const failure = dialog.getByRole("alert");
      await failure.waitFor();
      // The new run's install check waits until the test answers it.
      await page.evaluate(() => window.__test.hold("is_installed"));
      await retryButton(dialog).focus();
      await page.keyboard.press("Enter");
      await pending(page, "is_installed");
      const retry = dialog.getByRole("button", { name: "Retry" });
      assert.equal(await retry.getAttribute("aria-busy"), "true");
      assert.equal(await retry.getAttribute("aria-disabled"), "true");
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "install-retry");
      assert.deepEqual(await failure.locator("p").allInnerTexts(), ["Download interrupted", "connection reset by peer"]);
      assert.equal(await dialog.getByTestId("install-stepper").count(), 0);
      await screenshot(page, "install-dialog-retrying");
      await expectNoA11yViolations(page, "the install dialog retrying");

      await release(page, "is_installed", { value: "not-installed" });
      await waitCount(page, "download_artifact", 2);
      await page.waitForFunction(() => !document.querySelector('[data-testid="install-retry"][aria-busy]'));
      assert.deepEqual(await failure.locator("p").allInnerTexts(), ["Download interrupted", "connection reset by peer"]);
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "install-retry", "Enter can retry again");
    }));

  // Through a stored proxy every answer of the run comes from the core at once: the new
  // failure is there before the next frame could show anything else.
  const instant = {
    storage: { "corvane:launcher:proxy": JSON.stringify({ scheme: "http", host: "127.0.0.1", port: 3128 }) },
    shell: { answers: { fetch_text: { value: JSON.stringify(stable) }, download_artifact: { error: "network: connection reset by peer" } } },
  };
  it("a retry that fails again at once still shows its busy state on screen first", () =>
    withDashboard("/", { installed: INSTALLED, ...instant }, async ({ page }) => {
      await openDrume(page);
      const dialog = page.getByRole("dialog", { name: "Install Drume" });
      await dialog.getByRole("alert").waitFor();
      // What each painted frame showed of Retry: busy, idle, or not there.
      await page.evaluate(() => {
        window.__frames = [];
        const tick = () => {
          const b = document.querySelector('[data-testid="install-retry"]');
          window.__frames.push(b ? (b.getAttribute("aria-busy") === "true" ? "busy" : "idle") : "none");
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      await retryButton(dialog).click();
      await waitCount(page, "download_artifact", 2);
      await page.waitForFunction(() => document.querySelector('[data-testid="install-retry"]:not([aria-busy])'));
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const frames = await page.evaluate(() => window.__frames);
      assert.ok(frames.includes("busy"), `a frame showed Retry busy: ${frames.join()}`);
      assert.ok(frames.every((f) => f !== "none"), `the failure and its Retry stayed: ${frames.join()}`);
      assert.equal(frames.at(-1), "idle");
    }));

  // The manifest could not be had: a network failure with Retry, told apart from a manifest without a build.
  const FAULTS = [
    ["the downloads site does not answer", { down: true }, {}, "Couldn't reach the downloads site. Check your connection and retry.", /ERR_CONNECTION_REFUSED/],
    ["the downloads site answers 503", { status: 503 }, {}, "The downloads site answered with status 503. Retry in a moment.", /status of 503/],
    ["the manifest is not a valid file", { schemaVersion: 1, releases: [] }, {}, "The downloads site's release list could not be read. Retry in a moment.", null],
    [
      "a stored proxy does not answer",
      null,
      { "corvane:launcher:proxy": JSON.stringify({ scheme: "http", host: "127.0.0.1", port: 9 }) },
      "Couldn't reach the downloads site through the proxy at 127.0.0.1:9. Check the proxy in Settings and retry.",
      null,
    ],
  ];
  for (const [label, fault, storage, message, logged] of FAULTS) {
    it(`${label}: "Download interrupted" with Retry, which succeeds once the site is back`, async () => {
      let answer = fault;
      const viaProxy = "corvane:launcher:proxy" in storage;
      const shell = viaProxy ? { answers: { fetch_text: { error: "network: could not connect to the proxy: Connection refused" } } } : {};
      return withDashboard("/", { installed: INSTALLED, stable: () => answer, storage, shell }, async ({ page, problems }) => {
        await openDrume(page);
        const dialog = page.getByRole("dialog", { name: "Install Drume" });
        const failure = dialog.getByRole("alert");
        await failure.waitFor();
        assert.deepEqual(await failure.locator("p").allInnerTexts(), ["Download interrupted", message]);
        assert.equal(await count(page, "download_artifact"), 0);
        await screenshot(page, `install-dialog-${label.replace(/\W+/g, "-")}`);
        await expectNoA11yViolations(page, `the install dialog when ${label}`);

        answer = stable;
        if (viaProxy) await page.evaluate((text) => window.__double.answer("fetch_text", { value: text }), JSON.stringify(stable));
        await page.evaluate(() => (window.__test.installed.drume = "installed"));
        await dialog.getByRole("button", { name: "Retry" }).click();
        await page.getByRole("dialog", { name: "Drume installed" }).waitFor();
        assert.equal(await count(page, "download_artifact"), 1);
        // What the browser logs of the refused requests themselves is no fault of the page.
        if (logged) problems.splice(0, problems.length, ...problems.filter((p) => !logged.test(p)));
      });
    });
  }

  it("no build for this machine: no download, no Retry", () =>
    withDashboard("/", { installed: INSTALLED, stable: manifest("0.2.0", [artifact("brisel")]) }, async ({ page }) => {
      await openDrume(page);
      const dialog = page.getByRole("dialog", { name: "Install Drume" });
      const failure = dialog.getByRole("alert");
      await failure.waitFor();
      assert.deepEqual(await failure.locator("p").allInnerTexts(), [
        "No download available yet",
        "No download is available for your platform on this channel yet.",
      ]);
      assert.equal(await dialog.getByRole("button", { name: "Retry" }).count(), 0);
      assert.equal(await count(page, "download_artifact"), 0);
      await expectNoA11yViolations(page, "the unavailable install");
    }));

  // Cancel before the installer has started: by the button, and by Escape as any other way of closing.
  const CANCELS = [
    ["the download", ["download_artifact"], (dialog) => dialog.getByRole("progressbar", { name: "Downloading…" }), "button", true],
    ["the checksum check", ["verify_checksum"], (dialog) => dialog.getByText("Checking the download's integrity…"), "Escape", false],
  ];
  for (const [during, held, shown, how, transfer] of CANCELS) {
    it(`Cancel during ${during}: the dialog closes, the card is as before, nothing is started, opened or recorded`, () =>
      withDashboard("/", { installed: INSTALLED, stable: manifest("0.2.0", [artifact("drume")]), held }, async ({ page }) => {
        await gridReady(page);
        const before = await card(page, "drume").innerText();
        await openDrume(page);
        const dialog = page.getByRole("dialog", { name: "Install Drume" });
        await shown(dialog).waitFor();
        if (transfer) {
          await emit(page, "install-progress", { downloaded: 256, total: 1024, url: artifact("drume").url });
          await dialog.getByText("25%").waitFor();
        }
        const cancel = dialog.getByRole("button", { name: "Cancel" });
        assert.equal(await cancel.getAttribute("data-variant"), "secondary");
        await screenshot(page, `install-dialog-cancel-during-${during.replace(/\W+/g, "-")}`);
        await expectNoA11yViolations(page, `the install dialog during ${during}`);
        if (how === "button") await cancel.click();
        else await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });

        // The core hears of it: it stops the transfer, or refuses the checked file's installer.
        assert.deepEqual((await calls(page, "cancel_download")).map((c) => c.args), [{ url: artifact("drume").url }]);
        if (!transfer) await release(page, "verify_checksum", { value: null });
        // Whatever the held step answers now, the run goes no further.
        await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
        for (const cmd of ["run_installer", "open_product_url"]) assert.deepEqual(await calls(page, cmd), [], cmd);
        assert.equal(await page.evaluate(() => localStorage.getItem("corvane:launcher:installed-versions")), null);
        assert.equal(await card(page, "drume").innerText(), before);
        assert.equal(await page.getByRole("alert").count(), 0, "a cancel is no failure");
        await screenshot(page, `install-cancelled-during-${during.replace(/\W+/g, "-")}`);
        await expectNoA11yViolations(page, `the dashboard after a cancel during ${during}`);

        // Opened again, it starts afresh.
        await card(page, "drume").getByRole("button", { name: "Open Drume" }).click();
        await shown(dialog).waitFor();
        assert.equal(await count(page, held[0]), 2);
      }));
  }

  // A Cancel pressed while "Cancel" is on screen stops the run, however close to
  // the checksum's answer it comes: the installer is asked for only once "Close"
  // has been painted. Each press is made in the page at its moment.
  const MOMENTS = [
    [
      "as the checksum answers, before the page has moved on",
      async (page) =>
        page.evaluate(
          () =>
            new Promise((resolve) => {
              const button = document.querySelector('[data-testid="install-close"]');
              // A task queued ahead of the render that the answer brings.
              const next = new MessageChannel();
              next.port1.onmessage = () => {
                const seen = button.textContent;
                button.click();
                resolve(seen);
              };
              window.__test.release("verify_checksum", { value: null });
              next.port2.postMessage(null);
            }),
        ),
      "Cancel",
    ],
    [
      'as "Close" enters the page, before it is painted',
      async (page) =>
        page.evaluate(
          () =>
            new Promise((resolve) => {
              const button = document.querySelector('[data-testid="install-close"]');
              // Called right after the render that changed the label, before the next frame is drawn.
              const watch = new MutationObserver(() => {
                if (button.textContent !== "Close") return;
                watch.disconnect();
                button.click();
                resolve(button.textContent);
              });
              watch.observe(button, { childList: true, characterData: true, subtree: true });
              window.__test.release("verify_checksum", { value: null });
            }),
        ),
      "Close",
    ],
    [
      'down while it read "Cancel" and let go once "Close" is on screen',
      async (page, dialog) => {
        const box = await dialog.getByRole("button", { name: "Cancel" }).boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        await release(page, "verify_checksum", { value: null });
        await dialog.getByText("Running the installer…").waitFor();
        assert.equal(await dialog.getByTestId("install-close").innerText(), "Close");
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 200)))));
        await screenshot(page, "install-dialog-close-shown-while-cancel-held");
        await expectNoA11yViolations(page, "the install dialog at Install while a press on Cancel is held");
        assert.deepEqual(await calls(page, "run_installer"), [], "no installer while the press that began on Cancel is held");
        await page.mouse.up();
        return "Close";
      },
      "Close",
    ],
  ];
  for (const [moment, press, label] of MOMENTS) {
    it(`Cancel pressed ${moment}: nothing is started, opened or recorded`, () =>
      withDashboard("/", { installed: INSTALLED, stable: manifest("0.2.0", [artifact("drume")]), held: ["verify_checksum"] }, async ({ page }) => {
        await gridReady(page);
        const before = await card(page, "drume").innerText();
        await openDrume(page);
        const dialog = page.getByRole("dialog", { name: "Install Drume" });
        await dialog.getByText("Checking the download's integrity…").waitFor();
        await pending(page, "verify_checksum");
        assert.equal(await dialog.getByRole("button", { name: "Cancel" }).count(), 1);
        await screenshot(page, `install-dialog-checking-${moment.replace(/\W+/g, "-")}`);
        await expectNoA11yViolations(page, "the install dialog checking the download");

        assert.equal(await press(page, dialog), label, "the label in the page as the press landed");
        await dialog.waitFor({ state: "detached" });
        // The run ends without asking for the installer, and the core refuses it too.
        await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
        for (const cmd of ["run_installer", "open_product_url"]) assert.deepEqual(await calls(page, cmd), [], cmd);
        assert.deepEqual((await calls(page, "cancel_download")).map((c) => c.args), [{ url: artifact("drume").url }]);
        assert.equal(await page.evaluate(() => localStorage.getItem("corvane:launcher:installed-versions")), null);
        assert.equal(await card(page, "drume").innerText(), before);
        assert.equal(await page.getByRole("alert").count(), 0, "a cancel is no failure");
        assert.equal(await page.getByRole("dialog").count(), 0);
        await screenshot(page, `install-cancelled-${moment.replace(/\W+/g, "-")}`);
        await expectNoA11yViolations(page, "the dashboard after the cancel");
      }));
  }

  it('a Close pressed once "Close" is on screen lets the run go on to its installer', () =>
    withDashboard("/", { installed: INSTALLED, stable, held: ["verify_checksum", "run_installer"] }, async ({ page }) => {
      await openDrume(page);
      const dialog = page.getByRole("dialog", { name: "Install Drume" });
      await pending(page, "verify_checksum");
      await release(page, "verify_checksum", { value: null });
      await dialog.getByText("Running the installer…").waitFor();
      // Asked for once "Close" has been painted, not before.
      await pending(page, "run_installer");
      const close = dialog.getByTestId("install-close");
      assert.equal(await close.innerText(), "Close");
      await close.click();
      await dialog.waitFor({ state: "detached" });
      await page.evaluate(() => (window.__test.installed.drume = "installed"));
      await release(page, "run_installer", { value: null });
      await waitCount(page, "open_product_url", 1);
      assert.deepEqual(await calls(page, "cancel_download"), []);
    }));

  it("once the installer has started the button reads Close: closing lets the run end, reopening joins it", () =>
    withDashboard("/", { installed: INSTALLED, stable, held: ["run_installer"] }, async ({ page }) => {
      await openDrume(page);
      const dialog = page.getByRole("dialog", { name: "Install Drume" });
      await dialog.getByText("Running the installer…").waitFor();
      const close = dialog.getByTestId("install-close");
      assert.equal(await close.innerText(), "Close");
      assert.equal(await dialog.getByRole("button", { name: "Cancel" }).count(), 0);
      await screenshot(page, "install-dialog-installer-started-close");
      await expectNoA11yViolations(page, "the install dialog once the installer has started");
      await close.click();
      await dialog.waitFor({ state: "detached" });

      await card(page, "drume").getByRole("button", { name: "Open Drume" }).click();
      await dialog.getByText("Running the installer…").waitFor();
      assert.equal(await count(page, "download_artifact"), 1, "one download into the file, not two");
      await dialog.getByTestId("install-close").click();
      await dialog.waitFor({ state: "detached" });

      const checks = await count(page, "is_installed");
      await page.evaluate(() => (window.__test.installed.drume = "installed"));
      await release(page, "run_installer", { value: null });
      await waitCount(page, "open_product_url", 1);
      assert.deepEqual((await calls(page, "open_product_url")).map((c) => c.args.url), ["corvane-drume://"]);
      assert.deepEqual(await calls(page, "cancel_download"), []);
      await waitCount(page, "is_installed", checks + 4);
      await card(page, "drume").getByText("Installed on this machine").waitFor();
      assert.equal(await page.getByRole("dialog").count(), 0, "the finished run does not reopen the dialog");
    }));

  it("each dialog shows only its own download's progress", () =>
    withDashboard(
      "/",
      { installed: { ...INSTALLED, sorrin: "not-installed" }, stable: manifest("0.2.0", [artifact("drume"), artifact("sorrin")]), held: ["download_artifact"] },
      async ({ page }) => {
        await openDrume(page);
        let dialog = page.getByRole("dialog", { name: "Install Drume" });
        await pending(page, "download_artifact");
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await dialog.waitFor({ state: "detached" });

        await card(page, "sorrin").getByRole("button", { name: "Open Sorrin" }).click();
        dialog = page.getByRole("dialog", { name: "Install Sorrin" });
        await page.waitForFunction(() => window.__double.calls.filter((c) => c.cmd === "download_artifact").length === 2);
        const bar = dialog.getByRole("progressbar", { name: "Downloading…" });
        // Drume's cancelled download may still send a last event: it is not Sorrin's.
        await emit(page, "install-progress", { downloaded: 900, total: 1024, url: artifact("drume").url });
        await emit(page, "install-progress", { downloaded: 256, total: 1024, url: artifact("sorrin").url });
        await dialog.getByText("25%").waitFor();
        await emit(page, "install-progress", { downloaded: 1000, total: 1024, url: artifact("drume").url });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.equal(await bar.getAttribute("aria-valuenow"), "25");
        await expectNoA11yViolations(page, "the second install dialog");
      },
    ));

  it("a stored proxy is used for the manifest and the download", () => {
    const proxy = { scheme: "http", host: "proxy.corp.example", port: 3128 };
    return withDashboard(
      "/",
      {
        installed: INSTALLED,
        storage: { "corvane:launcher:proxy": JSON.stringify(proxy) },
        shell: { answers: { fetch_text: { value: JSON.stringify(stable) }, download_artifact: { error: "network: proxy refused" } } },
      },
      async ({ page, manifestRequests }) => {
        await openDrume(page);
        await page.getByRole("dialog", { name: "Install Drume" }).getByRole("alert").waitFor();
        assert.deepEqual((await calls(page, "download_artifact"))[0].args.proxy, proxy);
        assert.ok((await calls(page, "fetch_text")).every((c) => JSON.stringify(c.args.proxy) === JSON.stringify(proxy)));
        assert.deepEqual(manifestRequests, [], "no direct request while a proxy is set");
      },
    );
  });
});

describe("update dialog", () => {
  const updates = manifest("0.2.0", [artifact("brisel"), artifact("kessary")]);
  const cardsText = (page) => Promise.all(["kessary", "brisel"].map((key) => card(page, key).innerText()));

  it("Cancel during the first product's download stops the queue: nothing installed, the next never begun, the cards as before", () =>
    withDashboard("/", { installed: INSTALLED, stable: updates, held: ["download_artifact"] }, async ({ page }) => {
      const updateAll = page.getByTestId("update-all");
      await updateAll.waitFor();
      await gridReady(page);
      const before = await cardsText(page);
      await updateAll.click();
      const dialog = page.getByRole("dialog", { name: "Update all" });
      await pending(page, "download_artifact");
      await emit(page, "install-progress", { downloaded: 512, total: 1024, url: artifact("kessary").url });
      await dialog.getByText("50%").waitFor();
      const cancel = dialog.getByRole("button", { name: "Cancel" });
      await screenshot(page, "update-dialog-cancel-during-download");
      await expectNoA11yViolations(page, "the update dialog during a download");
      await cancel.click();
      await dialog.waitFor({ state: "detached" });

      assert.deepEqual((await calls(page, "cancel_download")).map((c) => c.args), [{ url: artifact("kessary").url }]);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      assert.deepEqual((await calls(page, "download_artifact")).map((c) => c.args.url), [artifact("kessary").url], "Brisel is not begun");
      for (const cmd of ["verify_checksum", "run_installer", "open_product_url"]) assert.deepEqual(await calls(page, cmd), [], cmd);
      assert.equal(await page.evaluate(() => localStorage.getItem("corvane:launcher:installed-versions")), null);
      assert.deepEqual(await cardsText(page), before);
      assert.equal(await updateAll.innerText(), "Update all (2)");
      await screenshot(page, "update-cancelled");
      await expectNoA11yViolations(page, "the dashboard after a cancelled update");
    }));

  it("Cancel pressed as the first product's checksum answers stops the queue: no installer is asked for, the next never begun", () =>
    withDashboard("/", { installed: INSTALLED, stable: updates, held: ["verify_checksum"] }, async ({ page }) => {
      const updateAll = page.getByTestId("update-all");
      await updateAll.waitFor();
      await gridReady(page);
      const before = await cardsText(page);
      await updateAll.click();
      const dialog = page.getByRole("dialog", { name: "Update all" });
      await dialog.getByText("Checking the download's integrity…").waitFor();
      await pending(page, "verify_checksum");
      await screenshot(page, "update-dialog-checking");
      await expectNoA11yViolations(page, "the update dialog checking a download");
      // The press lands in a task queued ahead of the render that the answer brings.
      const label = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const button = document.querySelector('[data-testid="update-close"]');
            const next = new MessageChannel();
            next.port1.onmessage = () => {
              const seen = button.textContent;
              button.click();
              resolve(seen);
            };
            window.__test.release("verify_checksum", { value: null });
            next.port2.postMessage(null);
          }),
      );
      assert.equal(label, "Cancel");
      await dialog.waitFor({ state: "detached" });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
      for (const cmd of ["run_installer", "open_product_url"]) assert.deepEqual(await calls(page, cmd), [], cmd);
      assert.deepEqual((await calls(page, "download_artifact")).map((c) => c.args.url), [artifact("kessary").url], "Brisel is not begun");
      assert.deepEqual((await calls(page, "cancel_download")).map((c) => c.args), [{ url: artifact("kessary").url }]);
      assert.equal(await page.evaluate(() => localStorage.getItem("corvane:launcher:installed-versions")), null);
      assert.deepEqual(await cardsText(page), before);
      assert.equal(await updateAll.innerText(), "Update all (2)");
      await expectNoA11yViolations(page, "the dashboard after the update was cancelled at its check");
    }));

  it("once a product's installer has started the button reads Close, and closing lets the queue run on", () =>
    withDashboard("/", { installed: INSTALLED, stable: updates, held: ["run_installer"] }, async ({ page }) => {
      await page.getByTestId("update-all").click();
      const dialog = page.getByRole("dialog", { name: "Update all" });
      await dialog.getByText("Running the installer…").waitFor();
      const close = dialog.getByTestId("update-close");
      assert.equal(await close.innerText(), "Close");
      assert.equal(await dialog.getByRole("button", { name: "Cancel" }).count(), 0);
      await screenshot(page, "update-dialog-installer-started-close");
      await expectNoA11yViolations(page, "the update dialog once an installer has started");
      await close.click();
      await dialog.waitFor({ state: "detached" });

      await release(page, "run_installer", { value: null });
      await page.waitForFunction(() => window.__test.pending("run_installer") === 1);
      await release(page, "run_installer", { value: null });
      await page.getByTestId("update-all").waitFor({ state: "detached" });
      assert.deepEqual((await calls(page, "run_installer")).length, 2);
      assert.deepEqual(await calls(page, "cancel_download"), []);
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem("corvane:launcher:installed-versions"))), { kessary: "0.2.0", brisel: "0.2.0" });
    }));
});
