// Shared set-up of the dashboard and install page tests: a signed-in session, a
// scripted install probe per product, commands that wait until the test answers
// them, and the downloads site served through playwright routes.
import assert from "node:assert/strict";
import { openPage } from "./harness.mjs";

export const DOWNLOADS = "https://downloads.corvane.ai";
export const SHA = "ab".repeat(32);

export const SESSION = {
  access_token: "access-token",
  expires_at: 4102444800,
  user: { id: "user-1", email: "ada@example.com", email_verified: true, created_at: "2026-01-01T00:00:00Z" },
};

export function artifact(app, overrides = {}) {
  return {
    app,
    platform: "linux",
    arch: "x64",
    filename: `${app}-0.2.0-amd64.deb`,
    url: `${DOWNLOADS}/stable/${app}-0.2.0-amd64.deb`,
    sha256: SHA,
    size: 1024,
    signed: false,
    ...overrides,
  };
}

const EMPTY = { schemaVersion: 2, generatedAt: null, latest: null, releases: [] };

export function manifest(version, artifacts, notes = "- Faster start-up\n- **Fixed** a crash on sign-out") {
  return {
    schemaVersion: 2,
    generatedAt: "2026-12-01T00:00:00Z",
    latest: version,
    releases: [{ version, channel: "stable", publishedAt: "2026-12-01T00:00:00Z", notes, artifacts }],
  };
}

// Runs in the page after the shell double: answers the install probe per bundle
// id and holds the named commands until the test answers them. A held download
// that cancel_download names ends as the core ends it.
function scriptShell({ installed, held }) {
  const api = window.__CORVANE__;
  const base = api.invoke;
  const holds = new Set(held);
  const waiting = {};
  window.__test = {
    installed: { ...installed },
    hold: (cmd) => holds.add(cmd),
    pending: (cmd) => (waiting[cmd] || []).length,
    release(cmd, outcome) {
      const next = (waiting[cmd] || []).shift();
      if (!next) throw new Error(`nothing pending for ${cmd}`);
      if ("error" in outcome) next.reject(outcome.error);
      else next.resolve(outcome.value);
    },
  };
  api.invoke = (cmd, args) => {
    const answered = base(cmd, args);
    if (holds.has(cmd)) {
      answered.catch(() => undefined);
      return new Promise((resolve, reject) => (waiting[cmd] ||= []).push({ resolve, reject, args }));
    }
    if (cmd === "cancel_download") {
      const list = waiting.download_artifact || [];
      for (const held of list.filter((w) => w.args?.url === args.url)) {
        list.splice(list.indexOf(held), 1);
        held.reject("network: the download was cancelled");
      }
    }
    if (cmd === "is_installed") {
      const key = String(args.bundleId).split(".").pop();
      return answered.then(() => window.__test.installed[key] ?? "not-installed");
    }
    return answered;
  };
}

/**
 * Opens a page with the scripted shell. `session` (null: signed out), `installed`
 * (product key to probe answer), `held` (commands to hold), `stable` (the stable
 * manifest, null for none published, or a function giving each request's answer),
 * `tour` (the coach tour still to come), plus the harness's own options.
 */
// `tour: true`: a returning visitor whose coach tour has not run yet.
const TOUR_PENDING = { "corvane:launcher:first-visit-seen": "1" };

export async function openDashboard(suite, path, options = {}) {
  const { session = SESSION, installed = {}, held = [], stable = null, shell = {}, storage = {}, tour = false, clock = false, prepare: prepareMore, ...rest } = options;
  const manifestRequests = [];
  const answers = { get_session: { value: session }, ...(shell.answers || {}) };
  const view = await openPage(suite, path, {
    ...rest,
    onboarded: tour ? false : rest.onboarded,
    storage: { ...(tour ? TOUR_PENDING : {}), ...storage },
    shell: { ...shell, answers },
    allowOrigins: [DOWNLOADS],
    async prepare(page) {
      // `clock: true`: the page's timers run on a clock the test can stop and move on.
      if (clock) await page.clock.install();
      await page.addInitScript(scriptShell, { installed, held });
      if (prepareMore) await prepareMore(page);
      await page.route(`${DOWNLOADS}/**`, (route) => {
        const url = new URL(route.request().url());
        manifestRequests.push(url.pathname);
        const headers = { "access-control-allow-origin": "*", "content-type": "application/json" };
        // Nothing published reads as an empty release list (a 404 would be logged as a page error).
        if (url.pathname === "/stable/latest.json") {
          // A function answers each request anew: a manifest, { down: true } (no answer at all) or { status }.
          const answer = typeof stable === "function" ? stable() : stable;
          if (answer?.down) return route.abort("connectionrefused");
          if (answer?.status) return route.fulfill({ status: answer.status, headers, body: "" });
          return route.fulfill({ status: 200, headers, body: JSON.stringify(answer ?? EMPTY) });
        }
        if (url.pathname.endsWith("/release-history.json")) {
          const channel = url.pathname.split("/")[1];
          return route.fulfill({ status: 200, headers, body: JSON.stringify({ schemaVersion: 2, channel, releases: [] }) });
        }
        return route.fulfill({ status: 404, headers, body: "" });
      });
    },
  });
  return { ...view, manifestRequests };
}

export function makeWithDashboard(getSuite) {
  return async function withDashboard(path, options, fn) {
    const view = await openDashboard(getSuite(), path, options);
    try {
      await fn(view);
      assert.deepEqual(view.problems, [], "no script errors or policy refusals");
      assert.deepEqual(view.foreign, [], "nothing is loaded from outside the program");
    } finally {
      await view.close();
    }
  };
}

export const pending = (page, cmd) => page.waitForFunction((c) => window.__test.pending(c) > 0, cmd);
export const release = (page, cmd, outcome) => page.evaluate(([c, o]) => window.__test.release(c, o), [cmd, outcome]);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__double.emit(e, p), [event, payload]);
export const card = (page, key) => page.getByTestId(`product-card-${key}`);

/** Waits until the signed-in grid shows every card ready. */
export async function gridReady(page) {
  await page.getByTestId("dashboard").and(page.locator('[data-view="signed-in"]')).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid^="product-card-"][data-state="ready"]').length === 5);
}
