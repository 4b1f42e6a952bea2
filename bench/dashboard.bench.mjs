// Start to the signed-in dashboard, run by scripts/bench.sh inside a desktop
// session of its own: the launcher starts with a session stored in the
// keychain (restored at start) and the stand-in downloads site serving the
// manifests (tests/e2e/road-standins.mjs), and the figure is the time until
// the dashboard shows "Signed in as" and every product card with its
// installation state. Beside it, in the same run and alternating, the bare
// WebKitGTK window of the start-up bench loading one static page.
//
//   node bench/dashboard.bench.mjs <bare-webview-binary>
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, makeProfile, waitFor } from '../tests/e2e/harness.mjs';
import { median, ms } from './stats.mjs';
import { startRoad } from '../tests/e2e/road-standins.mjs';

const bare = process.argv[2];
const rounds = Number(process.env.ROUNDS || 5);
const EMAIL = 'ada@example.com';
const CARDS = 4;

// The dashboard's signed-in view with every card past "loading".
const READY = `const text = document.body ? document.body.innerText : '';
  if (!text.includes('Signed in as ${EMAIL}')) return false;
  const states = text.match(/Installed on this machine|Not installed — Open will offer to install/g);
  return !!states && states.length >= ${CARDS};`;


const dir = mkdtempSync(join(tmpdir(), 'corvane-dashboard-bench-'));
const road = await startRoad(join(dir, 'peers'));
const profile = makeProfile();
try {
  // Once: a sign-in, so that every measured start restores the session from the keychain.
  const first = await launch({ profile, env: road.env });
  try {
    const relay = await first.invoke('start_relay', { redirectAfter: null });
    if (!relay.ok) throw new Error(`start_relay: ${relay.error}`);
    await waitFor(async () => {
      const s = await first.invoke('get_session');
      return s.ok && s.value;
    }, { interval: 250, message: 'the sign-in to complete' });
  } finally {
    await first.quit();
  }

  console.log(`== start to the signed-in dashboard with its cards, ${rounds} rounds each, alternating (WebKitWebDriver start excluded):`);
  const bareTimes = [], dashTimes = [], manifestTimes = [];
  for (let i = 0; i < rounds; i++) {
    const b = await launch({ binary: bare, ready: 'return document.readyState === "complete"', pollMs: 5 });
    bareTimes.push(b.readyAt - b.requestedAt);
    await b.quit();

    const seen = road.siteRequests().length;
    const app = await launch({ profile, env: road.env, ready: READY, pollMs: 5 });
    dashTimes.push(app.readyAt - app.requestedAt);
    const started = performance.timeOrigin + app.requestedAt;
    // The cards show before the manifests are asked for: wait for the check, as the user would.
    const manifestsOf = () => road.siteRequests().slice(seen).filter((r) => r.target.endsWith('/latest.json'));
    await waitFor(() => manifestsOf().length > 0, { timeout: 10_000, message: 'the manifest check' }).catch(() => {});
    const manifests = manifestsOf();
    if (manifests.length) manifestTimes.push(Math.min(...manifests.map((r) => r.time)) - started);
    await app.quit();
  }
  const b = median(bareTimes), d = median(dashTimes);
  console.log(`  bare WebKitGTK window, one page from a custom scheme: median ${ms(b)}`);
  console.log(`  launcher, signed-in dashboard with ${CARDS} cards: median ${ms(d)} (${(d / b).toFixed(2)}× the bare window)`);
  console.log(manifestTimes.length
    ? `  first manifest request at the stand-in downloads site: median ${ms(median(manifestTimes))} after start (${manifestTimes.length} of ${rounds} starts)`
    : '  no manifest request reached the stand-in downloads site');
} finally {
  profile.remove();
  await road.stop();
  rmSync(dir, { recursive: true, force: true });
}
