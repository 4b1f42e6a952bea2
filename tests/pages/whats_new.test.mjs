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

// The core's fetch_text through a saved proxy, answered from `files` by URL path
// while window.__proxyUp is true; until then every request fails as a dead proxy does.
const proxyServing = (files) => (page) =>
  page.addInitScript((files) => {
    const api = window.__CORVANE__;
    const base = api.invoke;
    window.__proxyUp = false;
    api.invoke = (cmd, args) => {
      if (cmd !== "fetch_text") return base(cmd, args);
      window.__double.calls.push({ cmd, args });
      if (!window.__proxyUp) return Promise.reject("network: Failed to connect to 127.0.0.1 port 9: Connection refused");
      const body = files[new URL(args.url).pathname];
      return body === undefined ? Promise.reject("http 404") : Promise.resolve(JSON.stringify(body));
    };
  }, files);

// The downloads site's requests fail as an unreachable site's do while window-side
// `reachable.up` is false; then the site of the test answers them.
const siteUnreachable = (reachable) => (page, context) =>
  context.route("https://downloads.corvane.ai/**", (route) => (reachable.up ? route.fallback() : route.abort("connectionrefused")));

const PROXY_AT_9 = { "corvane:launcher:proxy": JSON.stringify({ scheme: "http", host: "127.0.0.1", port: 9 }) };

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
      // The notes are the last ones found, and the page says the site did not answer now.
      const failure = view.page.getByRole("alert");
      assert.deepEqual(await failure.locator("p").allInnerTexts(), ["Release notes unavailable", "The downloads site answered with status 503. Retry in a moment."]);
      assert.equal(await failure.getByRole("button", { name: "Retry" }).count(), 1);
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
        shell: ALL_INSTALLED,
        storage: { "corvane:launcher:proxy": JSON.stringify({ scheme: "http", host: "127.0.0.1", port: 3128 }) },
        downloads: SITE,
        prepare: async (page) => {
          await proxyServing(SITE)(page);
          await page.addInitScript(() => (window.__proxyUp = true));
        },
      },
      async ({ page, downloadsAsked }) => {
        assert.equal(await page.getByTestId("whats-new-failure").count(), 0);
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

  for (const [label, options, revive, message] of [
    [
      "a saved proxy that does not answer",
      { storage: PROXY_AT_9, prepare: proxyServing(SITE) },
      (page) => page.evaluate(() => (window.__proxyUp = true)),
      "Couldn't reach the downloads site through the proxy at 127.0.0.1:9. Check the proxy in Settings and retry.",
    ],
    (() => {
      const reachable = { up: false };
      return [
        "a downloads site that cannot be reached",
        { prepare: siteUnreachable(reachable), allowProblems: true },
        () => (reachable.up = true),
        "Couldn't reach the downloads site. Check your connection and retry.",
      ];
    })(),
  ]) {
    it(`${label}: a network failure with Retry, never "no release notes"; Retry loads them once the site answers`, async () => {
      const view = await openPage(suite, "/whats-new", { shell: ALL_INSTALLED, downloads: SITE, ...options, storage: { ...SEEN, ...options.storage } });
      const { page } = view;
      try {
        const feed = page.getByTestId("whats-new-feed");
        await page.locator('[data-testid="whats-new-feed"][data-status="ready"]').waitFor();
        const failure = page.getByRole("alert");
        assert.equal(await failure.locator("p").first().innerText(), "Release notes unavailable");
        assert.equal(await failure.locator("p").nth(1).innerText(), message);
        const retry = failure.getByRole("button", { name: "Retry" });
        assert.equal(await retry.isEnabled(), true);
        // The installed products are still named at their versions; nothing claims the site is empty.
        assert.match(await page.getByTestId("whatsnew-app-brisel").getByRole("heading").innerText(), /Brisel\s*v0\.1\.0 installed/);
        const shown = await feed.innerText();
        assert.ok(!shown.includes("No release notes for this version."), shown);
        assert.ok(!shown.includes("No release notes yet."), shown);
        assert.equal(await page.getByRole("heading", { name: "Recent releases" }).count(), 0);
        await expectNoA11yViolations(page, `what's new, ${label}`);
        await screenshot(page, `whats-new-failure-${label.split(" ").slice(-3).join("-")}`);

        const checks = (await calls(page, "is_installed")).length;
        await revive(page);
        await retry.click();
        await page.locator('[data-testid="whats-new-feed"][data-status="ready"]').waitFor();
        assert.equal(await page.getByRole("alert").count(), 0);
        assert.ok((await page.getByTestId("whatsnew-app-brisel").innerText()).includes("Initial release."));
        assert.equal(await page.getByTestId("whatsnew-offered-brisel").locator(".ph-badge").textContent(), "Update available — v0.2.0");
        assert.ok((await page.getByTestId("whats-new-timeline").innerText()).includes("Brisel v0.2.0"));
        assert.equal((await calls(page, "is_installed")).length, checks, "Retry asks for the feed again, not the installations");
        // Retry went away with the failure; the keyboard focus stayed on the feed.
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "whats-new-feed");
        assert.deepEqual(view.foreign, []);
        if (!options.allowProblems) assert.deepEqual(view.problems, []);
      } finally {
        await view.close();
      }
    });
  }

  it("a manifest without its release history: what came is shown beside the failure, and no empty text for the rest", () =>
    withPage(
      { shell: ALL_INSTALLED, downloads: { ...SITE, "/stable/release-history.json": { status: 503, body: "" } } },
      async ({ page, problems }) => {
        problems.splice(0, problems.length, ...problems.filter((p) => !p.includes("503")));
        assert.equal(await page.getByRole("alert").locator("p").nth(1).innerText(), "The downloads site answered with status 503. Retry in a moment.");
        // Brisel's 0.1.0 notes were in the history that did not come: no claim that it has none.
        const brisel = page.getByTestId("whatsnew-app-brisel");
        assert.ok(!(await brisel.innerText()).includes("No release notes for this version."));
        assert.ok((await page.getByTestId("whatsnew-offered-brisel").innerText()).includes("Replay"));
        assert.deepEqual(await page.getByTestId("whats-new-timeline").locator(".launcher-whatsnew-event-name").allInnerTexts(), ["Brisel v0.2.0"]);
        await expectNoA11yViolations(page, "what's new, history missing");
      },
    ));

  it("with the site empty and no cache shows the installed products without notes", () =>
    withPage({ shell: ALL_INSTALLED, downloads: {} }, async ({ page }) => {
      assert.equal(await page.getByTestId("whats-new-feed").getAttribute("data-source"), "empty");
      assert.ok((await page.getByTestId("whatsnew-app-brisel").innerText()).includes("No release notes for this version."));
      assert.ok((await page.getByTestId("whats-new-feed").innerText()).includes("No release notes yet."));
      assert.equal(await page.getByRole("alert").count(), 0, "a site with nothing published is not a failure");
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
