// Start-up and command round-trip bench, run by scripts/bench.sh inside a
// desktop session of its own:
//   - start to interactive page of the launcher beside a bare WebKitGTK
//     window that loads one static page from a custom scheme, alternating in
//     the same run, both started and driven through WebKitWebDriver;
//   - the round trip of get_session answered from the session cache (after a
//     sign-in against the loopback stand-ins), page to core and back.
//
//   node bench/startup/startup.bench.mjs <bare-webview-binary>
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { BINARY, launch, sleep, waitFor } from '../../tests/e2e/harness.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const bare = process.argv[2];
const rounds = Number(process.env.ROUNDS || 7);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;

async function startToInteractive(options) {
  const app = await launch({ ...options, pollMs: 5 });
  const took = app.readyAt - app.requestedAt;
  await app.quit();
  return took;
}

async function startStandin(script, dir) {
  const portFile = join(dir, `${script}.port`);
  const child = spawn('node', [join(ROOT, 'tools/standin', script), '--port-file', portFile], { stdio: 'ignore' });
  await waitFor(() => existsSync(portFile), { message: script });
  return { base: `http://127.0.0.1:${readFileSync(portFile, 'utf8')}`, stop: () => child.kill('SIGTERM') };
}

// Each page-side sample is one awaited call; calls of a rate-checked command
// stay within its 10 calls per second.
const SAMPLE = `const [cmd, windows, perWindow, done] = arguments;
  (async () => {
    const samples = [], windowMeans = [];
    for (let w = 0; w < windows; w++) {
      const start = performance.now();
      for (let i = 0; i < perWindow; i++) {
        const t = performance.now();
        await window.__CORVANE__.invoke(cmd);
        samples.push(performance.now() - t);
      }
      windowMeans.push((performance.now() - start) / perWindow);
      if (perWindow < 100) await new Promise((r) => setTimeout(r, Math.max(0, 1100 - (performance.now() - start))));
    }
    done({ samples, windowMeans });
  })().catch((e) => done({ error: String(e) }));`;

async function main() {
  console.log(`start to interactive, ${rounds} rounds each, alternating (WebKitWebDriver start excluded):`);
  const bareTimes = [], launcherTimes = [];
  for (let i = 0; i < rounds; i++) {
    bareTimes.push(await startToInteractive({ binary: bare, ready: 'return document.readyState === "complete"' }));
    launcherTimes.push(
      await startToInteractive({ ready: 'return document.readyState === "complete" && !!window.__CORVANE__' }),
    );
  }
  const b = median(bareTimes), l = median(launcherTimes);
  console.log(`  bare WebKitGTK window, one page from a custom scheme: median ${ms(b)}`);
  console.log(`  launcher (${BINARY}): median ${ms(l)}`);
  console.log(`  ratio ${(l / b).toFixed(2)} (budget: within 1.20)`);

  const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const site = await startStandin('account_site.mjs', dir);
  const service = await startStandin('auth_service.mjs', dir);
  let app;
  try {
    await fetch(`${site.base}/_standin/config`, { method: 'POST', body: JSON.stringify({ supabase_url: service.base }) });
    app = await launch({
      env: {
        CORVANE_ACCOUNT_URL: site.base,
        CORVANE_OPENER: join(ROOT, 'tools/standin/browser-opener.sh'),
        CORVANE_BROWSER_LAUNCH: BINARY,
      },
    });
    await app.setTimeouts({ script: 300_000 });
    const relay = await app.invoke('start_relay', { redirectAfter: null });
    if (!relay.ok) throw new Error(`start_relay: ${relay.error}`);
    await waitFor(async () => {
      const s = await app.invoke('get_session');
      return s.ok && s.value;
    }, { interval: 250, message: 'the sign-in to complete' });
    await sleep(1100);

    const session = await app.executeAsync(SAMPLE, 'get_session', 12, 9);
    if (session.error) throw new Error(session.error);
    console.log(`command round trip, get_session from the session cache (${session.samples.length} calls):`);
    console.log(`  median ${ms(median(session.samples))}; median of per-second means ${ms(median(session.windowMeans))} (budget: under 1 ms)`);
    const plain = await app.executeAsync(SAMPLE, 'plugin:app|version', 5, 200);
    if (plain.error) throw new Error(plain.error);
    // The page's clock is coarse (WebKit rounds performance.now()), so the
    // means over many calls are the finer figure.
    console.log(`call channel alone, plugin:app|version (${plain.samples.length} calls): median ${ms(median(plain.samples))}; mean ${(median(plain.windowMeans) * 1000).toFixed(0)} µs`);
  } finally {
    await app?.quit();
    site.stop();
    service.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
