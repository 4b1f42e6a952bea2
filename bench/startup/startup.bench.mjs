// Start-up and command round-trip bench, run by scripts/bench.sh inside a
// desktop session of its own:
//   - start to interactive page of the launcher beside a bare WebKitGTK
//     window that loads one static page from a custom scheme, alternating in
//     the same run, both started and driven through WebKitWebDriver;
//   - the total proportional set size of each program's processes (the program
//     and its web and network processes) once started, launcher beside bare;
//   - the round trip of get_session answered from the session cache (after a
//     sign-in against the loopback stand-ins), page to core and back, beside
//     the bare call channel (plugin:app|version) measured the same way: the
//     same calls in turn, paced under the rate check.
//
//   node bench/startup/startup.bench.mjs <bare-webview-binary>
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { BINARY, launch, processTree as tree, sleep, waitFor } from '../../tests/e2e/harness.mjs';
import { median, ms } from '../stats.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const bare = process.argv[2];
const rounds = Number(process.env.ROUNDS || 7);


// Total proportional set size in KiB of the program and its helper processes.
function totalPssKiB(pid) {
  let sum = 0;
  for (const p of tree(pid)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) sum += Number(m[1]);
    } catch {
      // gone, or a process of the sandbox we may not read
    }
  }
  return sum;
}

const SETTLE_MS = Number(process.env.CORVANE_BENCH_SETTLE_MS || 3000);

async function startOnce(options) {
  const app = await launch({ ...options, pollMs: 5 });
  const took = app.readyAt - app.requestedAt;
  // Memory once the page has settled after the start.
  await sleep(SETTLE_MS);
  const pss = totalPssKiB(app.pid);
  await app.quit();
  return { took, pss };
}

async function startStandin(script, dir) {
  const portFile = join(dir, `${script}.port`);
  const child = spawn('node', [join(ROOT, 'tools/standin', script), '--port-file', portFile], { stdio: 'ignore' });
  await waitFor(() => existsSync(portFile), { message: script });
  return { base: `http://127.0.0.1:${readFileSync(portFile, 'utf8')}`, stop: () => child.kill('SIGTERM') };
}

// The measured command and the yardstick take turns call by call, `perWindow`
// of each per window, then a pause of over a second after the window's last
// call, so any second holds the calls of one window only (the rate check
// allows 10 calls of a command per second) and both see the same pacing and
// the same warmth of the processes. The page's clock is coarse (WebKit rounds
// performance.now()), so the figure is the mean over all calls.
const SAMPLE = `const [cmds, windows, perWindow, done] = arguments;
  (async () => {
    const total = cmds.map(() => 0), samples = cmds.map(() => []);
    for (let w = 0; w < windows; w++) {
      for (let i = 0; i < perWindow; i++) {
        for (let c = 0; c < cmds.length; c++) {
          const t = performance.now();
          await window.__CORVANE__.invoke(cmds[c]);
          const took = performance.now() - t;
          samples[c].push(took);
          total[c] += took;
        }
      }
      await new Promise((r) => setTimeout(r, 1050));
    }
    done({ means: total.map((t) => t / (windows * perWindow)), samples });
  })().catch((e) => done({ error: String(e) }));`;

// Interactive: the document has loaded and shows its first screen. The bare
// page's text is in the document itself; the launcher's first screen is what
// its script renders into #root, so that is waited for too (with the page API),
// or the launcher would be timed before it shows anything.
const BARE_READY = 'return document.readyState === "complete"';
const LAUNCHER_READY =
  'return document.readyState === "complete" && !!window.__CORVANE__ && !!document.getElementById("root")?.firstElementChild';

async function main() {
  console.log(`start to interactive, ${rounds} rounds each, alternating (WebKitWebDriver start excluded):`);
  const bareRuns = [], launcherRuns = [];
  for (let i = 0; i < rounds; i++) {
    bareRuns.push(await startOnce({ binary: bare, ready: BARE_READY }));
    launcherRuns.push(await startOnce({ ready: LAUNCHER_READY }));
  }
  const b = median(bareRuns.map((r) => r.took)), l = median(launcherRuns.map((r) => r.took));
  console.log(`  bare WebKitGTK window, one page from a custom scheme: median ${ms(b)}`);
  console.log(`  launcher (${BINARY}): median ${ms(l)}`);
  console.log(`  ratio ${(l / b).toFixed(2)} (budget: within 1.05)`);
  const bp = median(bareRuns.map((r) => r.pss)), lp = median(launcherRuns.map((r) => r.pss));
  const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;
  console.log(`memory after start (${SETTLE_MS} ms settled), total proportional set size of the program's processes:`);
  console.log(`  bare WebKitGTK window: median ${mib(bp)}`);
  console.log(`  launcher: median ${mib(lp)}`);
  console.log(`  ratio ${(lp / bp).toFixed(2)} (budget: within 1.15)`);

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

    const windows = Number(process.env.CORVANE_BENCH_WINDOWS || 34), perWindow = 9;
    const r = await app.executeAsync(SAMPLE, ['get_session', 'plugin:app|version'], windows, perWindow);
    if (r.error) throw new Error(r.error);
    const [sessionMean, plainMean] = r.means;
    const us = (x) => `${(x * 1000).toFixed(0)} µs`;
    console.log(`command round trip, ${windows * perWindow} calls each, taking turns, ${perWindow} of each per second:`);
    console.log(`  call channel alone, plugin:app|version: mean ${us(plainMean)} (median ${ms(median(r.samples[1]))})`);
    console.log(`  get_session from the session cache:    mean ${us(sessionMean)} (median ${ms(median(r.samples[0]))})`);
    console.log(`  ratio ${(sessionMean / plainMean).toFixed(2)} (budget: within 1.5)`);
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
