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

  const FAILURES = [
    ["download", "download_artifact", "disk-full: No space left on device", "Not enough disk space", "No space left on device"],
    ["download", "download_artifact", "network: connection reset by peer", "Download interrupted", "connection reset by peer"],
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

  it("a dialog closed mid-run: reopening joins the run, and its end still opens the product and refreshes the grid", () =>
    withDashboard("/", { installed: INSTALLED, stable, held: ["download_artifact"] }, async ({ page }) => {
      await openDrume(page);
      const dialog = page.getByRole("dialog", { name: "Install Drume" });
      await pending(page, "download_artifact");
      await emit(page, "install-progress", { downloaded: 256, total: 1024, url: artifact("drume").url });
      await dialog.getByText("25%").waitFor();
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });

      await card(page, "drume").getByRole("button", { name: "Open Drume" }).click();
      await dialog.getByText("25%").waitFor();
      assert.equal(await count(page, "download_artifact"), 1, "one download into the file, not two");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });

      const checks = await count(page, "is_installed");
      await page.evaluate(() => (window.__test.installed.drume = "installed"));
      await release(page, "download_artifact", { value: "/tmp/drume.deb" });
      await waitCount(page, "open_product_url", 1);
      assert.deepEqual((await calls(page, "open_product_url")).map((c) => c.args.url), ["corvane-drume://"]);
      await waitCount(page, "is_installed", checks + 4);
      await card(page, "drume").getByText("Installed on this machine").waitFor();
      assert.equal(await page.getByRole("dialog").count(), 0, "the finished run does not reopen the dialog");
    }));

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
