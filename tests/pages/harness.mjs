// Page-test harness: the built pages on a loopback static server, Debian's
// Chromium driven by playwright-core, and the shell double.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../..");
export const outDir = join(repoRoot, "apps/launcher/out");
export const artifactsDir = join(repoRoot, "test-artifacts/pages");
const doubleSource = readFileSync(join(here, "shell-double.js"), "utf8");

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function ensureBuilt() {
  if (!existsSync(join(outDir, "index.html"))) {
    execFileSync("npm", ["run", "-s", "build"], { cwd: repoRoot, stdio: "inherit" });
  }
}

/**
 * Starts the server and the browser once per test file. `policy: false` serves
 * the pages without the production policy; `browserArgs` adds Chromium switches.
 */
export async function startSuite(options = {}) {
  ensureBuilt();
  const server = await startServer(outDir, { policy: options.policy });
  // playwright gives each launch a fresh temporary --user-data-dir of its own.
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [...CHROMIUM_ARGS, ...(options.browserArgs ?? [])],
  });
  return {
    origin: server.origin,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

export const DOWNLOADS_ORIGIN = "https://downloads.corvane.ai";

/**
 * Serves the downloads site to the page from `files`: a path ("/stable/latest.json")
 * to a body (objects as JSON) or to `{ status, body }`. A channel file that is not
 * listed answers as an empty but valid file, anything else 404. Returns the list
 * of paths the page asked for.
 */
export async function serveDownloads(context, files = {}) {
  const asked = [];
  await context.route(`${DOWNLOADS_ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    asked.push(path);
    let entry = files[path];
    if (entry === undefined) {
      const m = /^\/(stable|beta)\/(latest|release-history)\.json$/.exec(path);
      entry = !m ? { status: 404, body: "" } : m[2] === "latest" ? { schemaVersion: 2, latest: null, releases: [] } : { schemaVersion: 2, channel: m[1], releases: [] };
    }
    const { status, body } = entry && typeof entry === "object" && "status" in entry ? entry : { status: 200, body: entry };
    return route.fulfill({
      status,
      contentType: "application/json",
      headers: { "access-control-allow-origin": "*" },
      body: typeof body === "string" ? body : JSON.stringify(body),
    });
  });
  return asked;
}

/**
 * A fresh context and page. `shell` configures the double (false: no shell at all),
 * `storage` seeds local storage, `platform` overrides navigator.platform,
 * `prepare(page, context)` runs after the double is set up and before the page
 * loads (routes, further init scripts), and `allowOrigins` lists origins whose
 * requests the test itself answers (they are not counted as foreign). `downloads`
 * serves the downloads site (see serveDownloads; its requests are not foreign), by
 * default with empty channel files; `downloads: false` leaves it unserved.
 * Nothing off this machine is ever reached: such requests are refused (unless a
 * route of the test answers them) and reported as foreign.
 */
// A returning visitor: the first-visit welcome and the coach tour are behind
// them, so neither covers the page under test. `onboarded: false` leaves them out
// (the onboarding tests start from a first visit); given storage keys win.
export const ONBOARDED_STORAGE = Object.freeze({
  "corvane:launcher:first-visit-seen": "1",
  "launcher:coach:home": JSON.stringify({ status: "dismissed", step: 0 }),
});

export async function openPage(suite, path, options = {}) {
  const { shell = {}, platform, viewport = { width: 1280, height: 800 }, prepare, downloads = {} } = options;
  const storage = { ...(options.onboarded === false ? {} : ONBOARDED_STORAGE), ...(options.storage ?? {}) };
  const allowOrigins = [...(options.allowOrigins ?? []), ...(downloads ? [DOWNLOADS_ORIGIN] : [])];
  const context = await suite.browser.newContext({ viewport });
  // A CI machine with two cores running several suites at once is several times slower than a desk.
  context.setDefaultTimeout(60_000);
  const offMachine = (url) => /^https?:$/.test(url.protocol) && !["127.0.0.1", "localhost", "[::1]"].includes(url.hostname);
  await context.route(offMachine, (route) => route.abort("blockedbyclient"));
  const downloadsAsked = downloads ? await serveDownloads(context, downloads) : [];
  const page = await context.newPage();
  const problems = [];
  const foreign = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("request", (r) => {
    const url = r.url();
    if (!url.startsWith(suite.origin) && !url.startsWith("data:") && !allowOrigins.some((o) => url.startsWith(`${o}/`))) foreign.push(url);
  });
  await page.addInitScript(
    ({ storage, platform }) => {
      if (platform) Object.defineProperty(Navigator.prototype, "platform", { get: () => platform, configurable: true });
      if (!sessionStorage.getItem("__seeded")) {
        for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
        sessionStorage.setItem("__seeded", "1");
      }
    },
    { storage, platform },
  );
  if (shell !== false) await page.addInitScript(`${doubleSource}\ninstallShellDouble(${JSON.stringify(shell)});`);
  if (prepare) await prepare(page, context);
  await page.goto(suite.origin + path);
  await page.getByTestId("app-shell").waitFor();
  return { page, context, problems, foreign, downloadsAsked, close: () => context.close() };
}

/**
 * Polls `cond` (sync or async) until it returns a truthy value, which is
 * returned. The limit is generous: a loaded two-core machine is slow, and no
 * page test measures time.
 */
export async function until(cond, { timeout = 30_000, interval = 50, message = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

/** The commands the double received, optionally only those named. */
export function calls(page, cmd) {
  return page.evaluate((cmd) => window.__double.calls.filter((c) => !cmd || c.cmd === cmd), cmd);
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
}

const axeSource = readFileSync(join(repoRoot, "node_modules/axe-core/axe.min.js"), "utf8");

/**
 * Runs axe-core on the page as it stands (open dialogs included) and fails on
 * any violation, naming each rule and the elements it found. `pausedClock`: the
 * page's clock is installed and stopped; axe waits on timers, so the clock is
 * moved on a millisecond at a time until it is done, and the page's own timers
 * see only that much time pass.
 */
export async function expectNoA11yViolations(page, label = "page", { pausedClock = false } = {}) {
  // Colours are read as painted: let finite transitions (a dialog fading in, a
  // button changing state) end first; endless ones (spinners) are left running.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity))
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
  const injected = await page.evaluate(() => typeof window.axe !== "undefined");
  if (!injected) await page.evaluate(axeSource);
  const running = page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({
      id: v.id,
      help: v.help,
      nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 5),
    }));
  });
  if (pausedClock) {
    let done = false;
    running.finally(() => (done = true)).catch(() => undefined);
    while (!done) await page.clock.runFor(1);
  }
  const violations = await running;
  if (violations.length) {
    const text = violations.map((v) => `${v.id} (${v.help}): ${v.nodes.join(", ")}`).join("\n  ");
    throw new Error(`accessibility violations on ${label}:\n  ${text}`);
  }
}

/** Holds start_relay until the test settles it with window.__settleRelay(error?). */
export async function holdRelay(page) {
  await page.evaluate(() => {
    const api = window.__CORVANE__;
    const original = api.invoke;
    api.invoke = (cmd, args) => {
      if (cmd !== "start_relay") return original(cmd, args);
      window.__double.calls.push({ cmd, args });
      return new Promise((resolve, reject) => {
        window.__settleRelay = (error) => (error ? reject(error) : resolve(null));
      });
    };
  });
}
