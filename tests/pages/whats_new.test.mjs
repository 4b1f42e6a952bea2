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

const artifact = (app) => ({
  app,
  platform: "linux",
  arch: "x64",
  filename: `${app}.deb`,
  url: `https://downloads.corvane.ai/${app}.deb`,
  sha256: "ab".repeat(32),
  size: 4096,
  signed: true,
});
const release = (version, publishedAt, apps, notes, channel = "stable") => ({
  version,
  channel,
  publishedAt,
  ...(notes === undefined ? {} : { notes }),
  artifacts: apps.map(artifact),
});

const HOSTILE = '<img src=x onerror="window.__pwned=1">Faster sync';
const SITE = {
  "/stable/latest.json": {
    schemaVersion: 2,
    generatedAt: "2026-12-01T00:00:00Z",
    latest: "0.2.0",
    releases: [
      release("0.2.0", "2026-12-01T09:00:00Z", ["brisel"], `## Highlights\n- **Replay** of failed runs\n- ${HOSTILE}\n\nThanks for the reports.`),
    ],
  },
  "/stable/release-history.json": {
    schemaVersion: 2,
    channel: "stable",
    releases: [
      release("0.1.0", "2026-10-01T09:00:00Z", ["brisel", "sorrin"], "Initial release."),
    ],
  },
  "/beta/latest.json": {
    schemaVersion: 2,
    latest: "0.3.0",
    releases: [release("0.3.0", "2026-11-20T09:00:00Z", ["drume"], "Synthetic cohorts.", "beta")],
  },
};

const ALL_INSTALLED = { answers: { is_installed: { value: "installed" } } };
const DRUME_ON_BETA = { "launcher:update:channel:drume": "beta" };

// A returning visitor whose tour is over: nothing else opens over the page.
const SEEN = {
  "corvane:launcher:first-visit-seen": "1",
  "launcher:coach:home": JSON.stringify({ status: "completed", step: 4 }),
};

async function withPage(options, fn) {
  const view = await openPage(suite, "/whats-new", { ...options, storage: { ...SEEN, ...options.storage } });
  try {
    await view.page.getByTestId("whats-new-feed").and(view.page.locator('[data-status="ready"]')).waitFor();
    await fn(view);
    assert.deepEqual(view.problems, [], "no script errors or policy refusals");
    assert.deepEqual(view.foreign, [], "nothing is loaded from outside the program");
  } finally {
    await view.close();
  }
}

const readMarks = (page) =>
  page.evaluate(() =>
    Object.keys(localStorage)
      .filter((k) => k.startsWith("launcher:whatsnew:read:"))
      .sort(),
  );

describe("what's new", () => {
  it("shows each installed product's notes, the offered update and the timeline", () =>
    withPage({ shell: ALL_INSTALLED, storage: DRUME_ON_BETA, downloads: SITE }, async ({ page, downloadsAsked }) => {
      assert.equal(await page.getByRole("heading", { level: 1 }).innerText(), "What's new");
      assert.ok((await page.getByTestId("whats-new-feed").innerText()) !== "");
      assert.deepEqual(
        [...downloadsAsked].sort(),
        ["/beta/latest.json", "/beta/release-history.json", "/stable/latest.json", "/stable/release-history.json"],
      );

      const brisel = page.getByTestId("whatsnew-app-brisel");
      assert.match(await brisel.getByRole("heading").innerText(), /Brisel\s*v0\.1\.0 installed/);
      assert.ok((await brisel.innerText()).includes("Initial release."));
      const offered = page.getByTestId("whatsnew-offered-brisel");
      // The badge is set in capitals by the theme; its text is as written.
      assert.equal(await offered.locator(".ph-badge").textContent(), "Update available — v0.2.0");
      assert.equal(await offered.locator("strong").innerText(), "Replay");
      assert.equal(await offered.locator("li").nth(1).innerText(), HOSTILE);
      assert.equal(await page.getByTestId("whats-new-feed").locator("img").count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);

      const drume = page.getByTestId("whatsnew-app-drume");
      assert.ok((await drume.innerText()).includes("No release notes for this version."));
      assert.ok((await page.getByTestId("whatsnew-offered-drume").innerText()).includes("Synthetic cohorts."));
      assert.ok((await page.getByTestId("whatsnew-app-sorrin").innerText()).includes("Initial release."));
      assert.equal(await page.getByTestId("whatsnew-offered-sorrin").count(), 0);
      assert.ok((await page.getByTestId("whatsnew-app-kessary").innerText()).includes("No release notes for this version."));

      const entries = page.getByTestId("whats-new-timeline").getByRole("listitem").filter({ has: page.locator(".launcher-whatsnew-event-name") });
      const heads = await entries.locator(".launcher-whatsnew-event-name").allInnerTexts();
      assert.deepEqual(heads, ["Brisel v0.2.0", "Drume v0.3.0", "Sorrin v0.1.0", "Brisel v0.1.0"]);
      assert.ok((await entries.first().innerText()).includes("2026-12-01T09:00:00Z"));

      assert.deepEqual(await readMarks(page), [
        "launcher:whatsnew:read:brisel:0.2.0",
        "launcher:whatsnew:read:drume:0.3.0",
        "launcher:whatsnew:read:sorrin:0.1.0",
      ]);
      await expectNoA11yViolations(page, "what's new");
      await screenshot(page, "whats-new");
      await page.getByTestId("whats-new-timeline").scrollIntoViewIfNeeded();
      await screenshot(page, "whats-new-timeline");
    }));

  it("shows the version the launcher installed, its notes, and no update to the same version", () =>
    withPage(
      { shell: ALL_INSTALLED, storage: { "corvane:launcher:installed-versions": JSON.stringify({ brisel: "0.2.0" }) }, downloads: SITE },
      async ({ page }) => {
        const brisel = page.getByTestId("whatsnew-app-brisel");
        assert.match(await brisel.getByRole("heading").innerText(), /Brisel\s*v0\.2\.0 installed/);
        assert.equal(await brisel.locator("strong").innerText(), "Replay");
        assert.equal(await page.getByTestId("whatsnew-offered-brisel").count(), 0);
        // A product installed some other way reads as the catalogue's version.
        assert.match(await page.getByTestId("whatsnew-app-sorrin").getByRole("heading").innerText(), /Sorrin\s*v0\.1\.0 installed/);
        await expectNoA11yViolations(page, "what's new after an update");
        await screenshot(page, "whats-new-after-update");
      },
    ));

  it("clears the unread mark with one visit and shows the last feed when the site is down", async () => {
    // First visit with the site up: the latest versions are seen and the feed is kept.
    let storage;
    await withPage({ shell: ALL_INSTALLED, downloads: SITE }, async ({ page }) => {
      storage = await page.evaluate(() => ({ ...localStorage }));
    });
    assert.equal(storage["launcher:whatsnew:read:brisel:0.2.0"], "1");

    const down = {
      "/stable/latest.json": { status: 503, body: "" },
      "/stable/release-history.json": { status: 503, body: "" },
    };
    const view = await openPage(suite, "/whats-new", { shell: ALL_INSTALLED, storage, downloads: down });
    try {
      const feed = view.page.getByTestId("whats-new-feed");
      await view.page.locator('[data-testid="whats-new-feed"][data-status="ready"]').waitFor();
      assert.equal(await feed.getAttribute("data-source"), "cache");
      assert.ok((await view.page.getByTestId("whatsnew-offered-brisel").innerText()).includes("Replay"));
      assert.deepEqual(view.foreign, []);
      // The browser reports the refused files; nothing else went wrong.
      assert.deepEqual(view.problems.filter((p) => !p.includes("503")), []);
    } finally {
      await view.close();
    }
  });

  it("reads the manifests through the core when a proxy is saved", () =>
    withPage(
      {
        shell: { answers: { is_installed: { value: "installed" }, fetch_text: { value: JSON.stringify(SITE["/stable/latest.json"]) } } },
        storage: { "corvane:launcher:proxy": JSON.stringify({ scheme: "http", host: "127.0.0.1", port: 3128 }) },
        downloads: SITE,
      },
      async ({ page, downloadsAsked }) => {
        assert.deepEqual(downloadsAsked, []);
        const fetched = (await calls(page, "fetch_text")).map((c) => c.args);
        assert.deepEqual(
          fetched.map((a) => a.url).sort(),
          ["https://downloads.corvane.ai/stable/latest.json", "https://downloads.corvane.ai/stable/release-history.json"],
        );
        assert.ok(fetched.every((a) => a.proxy.host === "127.0.0.1" && a.proxy.port === 3128 && a.proxy.scheme === "http"));
        assert.equal(await page.getByTestId("whatsnew-offered-brisel").locator(".ph-badge").textContent(), "Update available — v0.2.0");
      },
    ));

  it("without installed products says so", () =>
    withPage({ downloads: SITE }, async ({ page }) => {
      assert.equal(
        (await page.getByTestId("whats-new-feed").innerText()).trim(),
        "No installed Corvane apps yet. Install a product to see its release notes here.",
      );
      assert.deepEqual(await readMarks(page), []);
      await expectNoA11yViolations(page, "what's new, nothing installed");
      await screenshot(page, "whats-new-none-installed");
    }));

  it("with the site empty and no cache shows the installed products without notes", () =>
    withPage({ shell: ALL_INSTALLED, downloads: {} }, async ({ page }) => {
      assert.equal(await page.getByTestId("whats-new-feed").getAttribute("data-source"), "empty");
      assert.ok((await page.getByTestId("whatsnew-app-brisel").innerText()).includes("No release notes for this version."));
      assert.ok((await page.getByTestId("whats-new-feed").innerText()).includes("No release notes yet."));
      await expectNoA11yViolations(page, "what's new, empty site");
    }));
});

describe("what's new while loading", () => {
  it("shows two placeholders until the feed arrives", async () => {
    const view = await openPage(suite, "/whats-new", {
      shell: ALL_INSTALLED,
      storage: SEEN,
      downloads: { "/stable/latest.json": SITE["/stable/latest.json"] },
    });
    // The loading state is caught on a fresh visit held at the manifest request.
    let release;
    const held = new Promise((r) => (release = r));
    await view.context.route("https://downloads.corvane.ai/stable/latest.json", async (route) => {
      await held;
      await route.fallback();
    });
    try {
      await view.page.evaluate(() => {
        history.pushState(null, "", "/");
        window.dispatchEvent(new Event("corvane:navigate"));
      });
      await view.page.evaluate(() => {
        history.pushState(null, "", "/whats-new");
        window.dispatchEvent(new Event("corvane:navigate"));
      });
      const feed = view.page.locator('[data-testid="whats-new-feed"][data-status="loading"]');
      await feed.waitFor();
      assert.equal(await feed.getByRole("status").count(), 2);
      await expectNoA11yViolations(view.page, "what's new, loading");
      release();
      await view.page.locator('[data-testid="whats-new-feed"][data-status="ready"]').waitFor();
    } finally {
      release();
      await view.close();
    }
  });
});
