// The activity page against scripted stand-in Bridges on the catalogue's
// loopback ports. The pages are served without the production policy (which
// refuses every loopback request; the last test keeps it), and the browser's
// cross-origin checks are off because the Bridges send no CORS headers.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { calls, expectNoA11yViolations, openPage, screenshot, startSuite, until } from "./harness.mjs";
import { startScriptedBridge } from "../../tools/standin/scripted-bridge.mjs";

const PORTS = { kessary: 5103, sorrin: 5100, brisel: 5101, drume: 5102 };
// Manual update checks keep the page from asking the downloads site.
const storage = { "launcher:update:cadence": "manual", "corvane:launcher:first-visit-seen": "1" };
const refused = (p) => p.filter((m) => !/Failed to load resource/.test(m));

const run = (runId, state, startedAt, extra = {}) => ({ runId, product: "x", state, startedAt, stepCount: 3, ...extra });

describe("activity page with Bridges answering", () => {
  let suite;
  const bridges = {};
  before(async () => {
    suite = await startSuite({ policy: false, browserArgs: ["--disable-web-security"] });
    for (const [key, port] of Object.entries(PORTS)) if (key !== "brisel") bridges[key] = await startScriptedBridge(port);
  });
  after(async () => {
    for (const b of Object.values(bridges)) await b.close();
    await suite?.close();
  });

  test("runs merged newest first, Stop only for live runs, stop and open reach their targets", async () => {
    bridges.kessary.ok("GET", "/api/ai/agent-runs", {
      runs: [
        run("k-run/1", "running", "2026-03-02T09:15:00+02:00"),
        run("k-review", "Review_Required", "2026-03-01T08:00:00Z", { completedAt: "2026-03-01T08:20:00Z" }),
      ],
      retentionLimit: 20,
    });
    bridges.sorrin.ok("GET", "/api/ai/agent-runs", { runs: [run("s-paused", "PAUSED", "2026-03-02T09:15:00+02:00", { stepCount: 1 })], retentionLimit: 50 });
    // Written in UTC, d-later is the newest run: 08:00 UTC is after 09:15 at +02:00 (07:15 UTC).
    bridges.drume.ok("GET", "/api/ai/agent-runs", {
      runs: [
        run("d-done", "success", "2026-02-28T12:00:00Z", { completedAt: "2026-02-28T12:30:00Z" }),
        run("d-later", "failed", "2026-03-02T08:00:00Z", { completedAt: "2026-03-02T08:05:00Z" }),
      ],
      retentionLimit: 5,
    });
    bridges.kessary.ok("POST", "/api/ai/agent-runs/k-run%2F1/stop", run("k-run/1", "cancelled", "2026-03-02T09:15:00+02:00"));
    bridges.sorrin.ok("GET", "/api/ai/journeys", {
      journeys: [
        {
          id: "handoff-1", journeyId: "handoff", title: "Incident to test plan", version: 1, summary: "Carry an incident into a regression plan.",
          segments: [
            { product: "drume", playbookId: "p1", playbookTitle: "Generate cohort" },
            { product: "kessary", playbookId: "p2", playbookTitle: "Hand off data" },
          ],
          handoffs: [{ fromProduct: "drume", toProduct: "kessary", artifactKind: "cohort", deeplinkTemplate: "corvane-kessary://import/{id}" }],
        },
      ],
    });

    // Brisel's Bridge is down: the health check finds no Bridge on its port.
    const { page, problems, close } = await openPage(suite, "/activity", {
      storage,
      shell: { reachablePorts: [PORTS.kessary, PORTS.sorrin, PORTS.drume], answers: { is_installed: { value: "installed" } } },
      allowOrigins: ["http://localhost:5000", "http://localhost:5100", "http://localhost:5101", "http://localhost:5102", "http://localhost:5103"],
    });
    const rows = page.getByTestId("launcher-activity-run-row");
    await rows.first().waitFor();
    await until(async () => (await rows.count()) === 5, { message: "five runs" });
    // Newest first by the instant, whatever the offset; equal instants keep catalogue order: Kessary before Sorrin.
    assert.deepEqual(
      await rows.evaluateAll((els) => els.map((e) => `${e.dataset.product}:${e.dataset.runState}`)),
      ["drume:Failed", "kessary:Running", "sorrin:Paused", "kessary:Review required", "drume:Success"],
    );
    const head = page.getByTestId("launcher-activity-runs");
    await head.getByText("5 runs across your products · last 20 per product").waitFor();
    await page.getByTestId("launcher-activity-offline-note").getByText("Offline: Brisel").waitFor();
    // Times are shown in UTC: an offset of two hours is taken off.
    await rows.nth(0).getByText("Started 2026-03-02 08:00 UTC · 3 steps · ended 2026-03-02 08:05 UTC").waitFor();
    await rows.nth(1).getByText("Started 2026-03-02 07:15 UTC · 3 steps").waitFor();
    await rows.nth(2).getByText("Started 2026-03-02 07:15 UTC · 1 step").waitFor();
    await rows.nth(3).getByText("Started 2026-03-01 08:00 UTC · 3 steps · ended 2026-03-01 08:20 UTC").waitFor();
    assert.deepEqual(
      await Promise.all([0, 1, 2, 3, 4].map((i) => rows.nth(i).getByRole("button", { name: "Stop" }).count())),
      [0, 1, 1, 0, 0],
    );

    const journey = page.getByTestId("launcher-activity-journey");
    await journey.waitFor();
    assert.deepEqual(
      await page.getByTestId("launcher-activity-journey-segment").evaluateAll((els) => els.map((e) => e.dataset.progress)),
      ["completed", "running"],
    );
    await journey.getByText("Hands off a cohort — you open it in Kessary; nothing crosses automatically.").waitFor();
    await expectNoA11yViolations(page, "activity with runs");
    await screenshot(page, "activity-runs");
    await journey.scrollIntoViewIfNeeded();
    await screenshot(page, "activity-journeys");

    await rows.nth(1).getByRole("button", { name: "Stop" }).click();
    const stop = await until(() => bridges.kessary.requests.find((r) => r.method === "POST"), { message: "the stop request at the Bridge" });
    assert.equal(stop?.target, "/api/ai/agent-runs/k-run%2F1/stop");
    assert.equal(stop?.body, "");

    await rows.nth(2).getByRole("button", { name: "Open in Sorrin" }).click();
    // The template holds a brace, so the pending segment opens the bare scheme.
    await journey.getByRole("button", { name: "Open in Kessary" }).click();
    await page.waitForFunction(() => window.__double.calls.filter((c) => c.cmd === "open_product_url").length === 2);
    assert.deepEqual((await calls(page, "open_product_url")).map((c) => c.args.url), ["corvane-sorrin://runs/s-paused", "corvane-kessary://"]);
    assert.deepEqual(refused(problems), []);
    await close();
  });

  test("journeys read loading, not unavailable, while a reachable Bridge is still asked", async () => {
    for (const b of Object.values(bridges)) b.reset();
    const journeys = {
      journeys: [
        {
          id: "j-1", journeyId: "j", title: "Cohort to plan", version: 1, summary: "",
          segments: [{ product: "sorrin", playbookId: "p", playbookTitle: "Plan" }], handoffs: [],
        },
      ],
    };
    const answer = bridges.sorrin.hold("GET", "/api/ai/journeys", journeys);
    const { page, problems, close } = await openPage(suite, "/activity", {
      storage,
      shell: { reachablePorts: Object.values(PORTS) },
      allowOrigins: ["http://localhost:5000", "http://localhost:5100", "http://localhost:5101", "http://localhost:5102", "http://localhost:5103"],
      prepare: (p) => p.clock.install(),
    });
    await until(() => bridges.sorrin.requests.some((r) => r.path === "/api/ai/journeys"), { message: "Sorrin asked for its journeys" });
    // The page gives up on a Bridge after a few seconds: its clock stands still while the answer
    // is held, so a slow machine's checks cannot outlast that limit.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
    const section = page.getByTestId("launcher-activity-journeys");
    await section.getByTestId("launcher-activity-journeys-loading").waitFor();
    assert.equal(await page.getByTestId("launcher-activity-journeys-unavailable").count(), 0);
    await expectNoA11yViolations(page, "journeys loading", { pausedClock: true });
    answer();
    await page.clock.resume();
    await page.getByTestId("launcher-activity-journey").waitFor();
    assert.equal(await page.getByTestId("launcher-activity-journeys-loading").count(), 0);
    assert.deepEqual(refused(problems), []);
    await close();
  });

  test("with every Bridge down no run request is sent", async () => {
    for (const b of Object.values(bridges)) b.reset();
    const { page, problems, close } = await openPage(suite, "/activity", { storage, shell: { reachablePorts: [] } });
    await page.getByTestId("launcher-activity-runs-empty").waitFor();
    await page.getByText("Offline: Kessary, Sorrin, Brisel, Drume").waitFor();
    await page.getByTestId("launcher-activity-journeys-unavailable").waitFor();
    assert.equal(await page.getByTestId("launcher-activity-fleet-item").filter({ hasText: "Offline" }).count(), 4);
    // The embedded assistant settings find no Bridge on port 5000 either.
    await page.getByTestId("launcher-activity-ai").getByText("Orvel settings are unavailable").waitFor();
    await expectNoA11yViolations(page, "activity offline");
    await screenshot(page, "activity-offline");
    await page.getByTestId("launcher-activity-ai").scrollIntoViewIfNeeded();
    await screenshot(page, "activity-offline-ai");
    for (const b of Object.values(bridges)) assert.deepEqual(b.requests.filter((r) => r.path.startsWith("/api/ai/agent-runs") || r.path === "/api/ai/journeys"), []);
    assert.deepEqual(refused(problems), []);
    await close();
  });
});

// What the page asked of a Bridge: a launcher running beside these tests probes the fixed Bridge ports'
// health route, which no page asks for.
const pageRequests = (bridge) => bridge.requests.filter((r) => r.path !== "/api/health");

describe("activity page under the production policy", () => {
  let suite;
  let settingsBridge;
  let kessary;
  before(async () => {
    suite = await startSuite();
    settingsBridge = await startScriptedBridge(5000);
    kessary = await startScriptedBridge(PORTS.kessary);
    kessary.ok("GET", "/api/ai/agent-runs", { runs: [run("k1", "running", "2026-03-02T09:15:00Z")], retentionLimit: 1 });
  });
  after(async () => {
    await settingsBridge?.close();
    await kessary?.close();
    await suite?.close();
  });

  // Health probes wait until the test lets them through, so the page before the first health pass can be seen.
  const holdProbes = (page) =>
    page.addInitScript(() => {
      const api = window.__CORVANE__;
      const base = api.invoke;
      let go;
      const gate = new Promise((resolve) => (go = resolve));
      window.__letProbesThrough = () => go();
      api.invoke = (cmd, args) => (cmd === "corvane_health_probe" ? gate.then(() => base(cmd, args)) : base(cmd, args));
    });

  test("before the health check has answered, every Bridge reads as being checked, and none as running or offline", async () => {
    const { page, problems, close } = await openPage(suite, "/activity", {
      storage,
      prepare: holdProbes,
      shell: { foreignPorts: [PORTS.sorrin], answers: { is_installed: { value: "not-installed" } } },
    });
    const cards = page.getByTestId("launcher-activity-fleet-item");
    await cards.first().waitFor();
    await cards.filter({ hasText: "Not installed" }).nth(3).waitFor();
    assert.equal(await cards.filter({ hasText: "Checking…" }).count(), 4);
    for (const claim of ["Reachable", "Offline", "running", "Offline: "]) assert.equal(await page.getByText(claim).count(), 0, claim);
    await page.getByTestId("launcher-activity-runs-loading").waitFor();
    await page.getByTestId("launcher-activity-journeys-loading").waitFor();
    await expectNoA11yViolations(page, "activity before the health check");
    await screenshot(page, "activity-checking");
    assert.deepEqual(pageRequests(kessary), [], "no Bridge is asked before the health check");

    // The check lands: nothing runs; the program on Sorrin's port is no running Bridge.
    await page.evaluate(() => window.__letProbesThrough());
    await page.getByText("Offline: Kessary, Sorrin, Brisel, Drume").waitFor();
    assert.equal(await cards.filter({ hasText: "Offline" }).count(), 4);
    assert.equal(await cards.filter({ hasText: "Checking…" }).count(), 0);
    assert.equal(await page.getByText("are running", { exact: false }).count(), 0);
    assert.equal(await page.getByText("is running", { exact: false }).count(), 0);
    await page.getByTestId("launcher-activity-journeys-unavailable").getByText("No product Bridge is reachable", { exact: false }).waitFor();
    assert.deepEqual(problems.filter((m) => !/Content Security Policy|Failed to load resource|Failed to fetch/.test(m)), []);
    await close();
  });

  // Kessary's Bridge runs (the health check, asked of the core, finds it); the policy keeps the page from it.
  test("the page's requests to loopback Bridges are refused: a running Bridge reads as running, never offline", async () => {
    const { page, problems, close } = await openPage(suite, "/activity", { storage, shell: { reachablePorts: [PORTS.kessary] } });
    await page.getByTestId("launcher-activity-runs-empty").waitFor();
    const kessaryCard = page.getByTestId("launcher-activity-fleet-item").filter({ hasText: "Kessary" });
    await kessaryCard.getByText("Reachable").waitFor();
    await page.getByText("Kessary's Bridge is running; its activity cannot be shown in this window.").waitFor();
    assert.equal(await page.getByTestId("launcher-activity-offline-note").innerText(), "Offline: Sorrin, Brisel, Drume");
    const journeys = page.getByTestId("launcher-activity-journeys-unavailable");
    await journeys.getByText("Kessary is running, but the journey catalog cannot be shown in this window.").waitFor();
    assert.equal(await journeys.getByText("No product Bridge is reachable", { exact: false }).count(), 0);
    const ai = page.getByTestId("launcher-activity-ai");
    await ai.getByRole("alert").getByText("The Bridge is running, but its settings cannot be shown in this window.").waitFor();
    assert.equal(await page.getByText("Can't reach the Bridge").count(), 0);
    await expectNoA11yViolations(page, "activity under the policy");
    await screenshot(page, "activity-policy");
    await ai.scrollIntoViewIfNeeded();
    await screenshot(page, "activity-policy-ai");
    assert.deepEqual(pageRequests(kessary), []);
    assert.deepEqual(pageRequests(settingsBridge), []);
    // Only the policy's own refusals are reported; no script error.
    assert.deepEqual(problems.filter((m) => !/Content Security Policy|Failed to load resource|Failed to fetch/.test(m)), []);
    await close();
  });
});
