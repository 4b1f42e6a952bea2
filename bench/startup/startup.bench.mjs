// Start-up and command round-trip bench, run by scripts/bench.sh inside a
// desktop session of its own:
//   - start to the first screen of the launcher beside bare WebKitGTK windows
//     that load their page from a custom scheme: one static line; the React
//     floor (React rendering one line into #root, built by the project's own
//     Vite; bench/startup/floor); and the launcher's first screen as fixed
//     markup (bench/startup/markup, recorded from the launcher in this run),
//     all alternating in the same rounds, started and driven through
//     WebKitWebDriver (CORVANE_BENCH_ALSO adds other launcher builds);
//   - the proportional set size of each program's processes (the program and
//     its web and network processes) once started, by process and in total,
//     and their private dirty memory;
//   - where the start goes: the steps each program marks in its start-up trace
//     (CORVANE_STARTUP_TRACE, set by this bench only) and the page's own
//     navigation and paint timings, from the same runs;
//   - the round trip of get_session answered from the session cache (after a
//     sign-in against the loopback stand-ins), page to core and back, beside
//     the bare call channel (plugin:app|version) measured the same way: the
//     same calls in turn, paced under the rate check.
//
//   node bench/startup/startup.bench.mjs <bare-webview-binary> <react-floor-folder>
import { spawn, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { BINARY, launch, descendants, sleep, waitFor } from '../../tests/e2e/harness.mjs';
import { median, ms } from '../stats.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const bare = process.argv[2];
const floorFolder = process.argv[3];
const WEB_OUT = join(ROOT, 'apps/launcher/out');
const work = mkdtempSync(join(tmpdir(), 'corvane-startup-'));
const markupFolder = join(work, 'markup');
const rounds = Number(process.env.ROUNDS || 9);
const SETTLE_MS = Number(process.env.CORVANE_BENCH_SETTLE_MS || 3000);

// Proportional set size and private dirty memory of one process, in KiB.
const memoryKiB = (pid) => {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return { pss: field('Pss'), private: field('Private_Dirty') };
  } catch {
    return { pss: 0, private: 0 }; // gone, or a process of the sandbox we may not read
  }
};

// Proportional set size in KiB of the program and each of its helper
// processes, by kind (main, web, network, other), their total, and the total
// of their private dirty memory (what they wrote: heaps, stacks, relocated
// library data). PSS shares a library's pages among every process on the
// machine that maps them, so it moves with what else runs; private dirty
// memory does not.
function pssByProcess(pid) {
  const own = memoryKiB(pid);
  const by = { main: own.pss, web: 0, network: 0, other: 0, private: own.private };
  for (const p of descendants(pid)) {
    const kind = p.comm.startsWith('WebKitWeb') ? 'web' : p.comm.startsWith('WebKitNet') ? 'network' : 'other';
    const m = memoryKiB(p.pid);
    by[kind] += m.pss;
    by.private += m.private;
  }
  by.total = by.main + by.web + by.network + by.other;
  return by;
}

// The page's own timings, as ms since its time origin, and that origin.
const PAGE_TIMINGS = `const n = performance.getEntriesByType('navigation')[0] || {};
  const paint = {};
  for (const e of performance.getEntriesByType('paint')) paint[e.name] = e.startTime;
  return {
    origin: performance.timeOrigin,
    nav: { responseEnd: n.responseEnd, domInteractive: n.domInteractive,
           dcl: n.domContentLoadedEventStart, load: n.loadEventEnd },
    paint,
  };`;

// "<µs since the epoch> <step>" lines of a start-up trace.
function readTrace(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const at = line.indexOf(' ');
      return { at: Number(line.slice(0, at)) / 1000, step: line.slice(at + 1) };
    });
}

let runNo = 0;
async function startOnce(options, traceDir) {
  const trace = join(traceDir, `trace-${++runNo}`);
  const app = await launch({ ...options, env: { ...(options.env || {}), CORVANE_STARTUP_TRACE: trace }, pollMs: 5 });
  const took = app.readyAt - app.requestedAt;
  // Milliseconds since the session request on the wall clock that the traces
  // and the page's time origin use.
  const t0 = performance.timeOrigin + app.requestedAt;
  const page = await app.execute(PAGE_TIMINGS);
  // Memory once the page has settled after the start.
  await sleep(SETTLE_MS);
  const pss = pssByProcess(app.pid);
  await app.quit();
  return { took, pss, t0, page, trace: readTrace(trace) };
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

// The first screen: the document has loaded and shows it. The bare page's text
// is in the document itself; the React floor's line and the launcher's first
// screen are what their scripts render into #root, so that is waited for too,
// and for the launcher its page API, or it would be timed before it shows
// anything.
const BARE_READY = 'return document.readyState === "complete"';
const ROOT_READY = 'document.readyState === "complete" && !!document.getElementById("root")?.firstElementChild';
const FLOOR_READY = `return ${ROOT_READY}`;
const LAUNCHER_READY = `return ${ROOT_READY} && !!window.__CORVANE__`;

const WINDOWS = [
  { key: 'bare', name: 'bare window, one static line', options: { binary: bare, ready: BARE_READY } },
  {
    key: 'floor',
    name: 'React floor, React rendering one line',
    options: { binary: bare, args: ['--folder', floorFolder], ready: FLOOR_READY },
  },
  { key: 'launcher', name: 'launcher, first screen', options: { ready: LAUNCHER_READY } },
  // The launcher's first screen as fixed markup (bench/startup/markup), made
  // in this run before the rounds: what the first screen itself costs.
  {
    key: 'markup',
    name: "its first screen as markup, by React",
    options: { binary: bare, args: ['--folder', markupFolder], ready: FLOOR_READY },
  },
  // Other builds of the launcher taking their turn in the same rounds, to
  // measure a change before and after: CORVANE_BENCH_ALSO=label=binary,…
  ...(process.env.CORVANE_BENCH_ALSO || '')
    .split(',')
    .filter(Boolean)
    .map((item) => {
      const [label, binary] = item.split('=');
      return { key: `also:${label}`, name: `launcher, ${label}`, options: { binary, ready: LAUNCHER_READY } };
    }),
];

const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;
const pad = (s, n) => String(s).padEnd(n);
const lpad = (s, n) => String(s).padStart(n);
const within = (ok) => (ok ? 'within budget' : 'OVER BUDGET');

// Ms from the session request to the first trace line of `step` (a string or
// a test), or undefined.
function traceAt(run, step) {
  const test = typeof step === 'function' ? step : (s) => s === step;
  const line = run.trace.find((l) => test(l.step));
  return line ? line.at - run.t0 : undefined;
}
function pageAt(run, get) {
  const v = get(run.page);
  return typeof v === 'number' && v > 0 ? run.page.origin + v - run.t0 : undefined;
}
const medianOf = (runs, f) => {
  const xs = runs.map(f).filter((x) => typeof x === 'number' && Number.isFinite(x));
  return xs.length ? median(xs) : undefined;
};
const fmt = (x) => (x === undefined ? '—' : x.toFixed(0));

// The first script the program served: the page's main module. (The page's
// resource timings leave out loads from a custom scheme.)
const mainScriptServed = (r) => traceAt(r, (s) => /^served \d+ \S+\.js$/.test(s));

const PROFILE = [
  ['process start (its first code; libraries loaded)', (r) => traceAt(r, 'process start')],
  ['GTK ready', (r) => traceAt(r, 'gtk ready')],
  ['window shown', (r) => traceAt(r, 'window shown')],
  ['window mapped', (r) => traceAt(r, 'window mapped')],
  ['first page request', (r) => traceAt(r, (s) => s.startsWith('request '))],
  ['document received', (r) => pageAt(r, (p) => p.nav.responseEnd)],
  ['main script served', mainScriptServed],
  ['document parsed', (r) => pageAt(r, (p) => p.nav.domInteractive)],
  ['main script end (DOMContentLoaded)', (r) => pageAt(r, (p) => p.nav.dcl)],
  ['first contentful paint', (r) => pageAt(r, (p) => p.paint['first-contentful-paint'])],
  ['load event end', (r) => pageAt(r, (p) => p.nav.load)],
  ['first screen (seen by the bench)', (r) => r.took],
  ['page API ready (first command answered)', (r) => traceAt(r, 'answer')],
  // The part the page stack owns, without the noise of the process starts.
  ['first page request to first screen', (r) => r.took - traceAt(r, (s) => s.startsWith('request '))],
];

// What each mark of the launcher's main process ends, in its order.
const MAIN_STEPS = {
  'asset store': 'asset store set up',
  configuration: 'configuration built (on its own thread)',
  'gtk ready': 'GTK init (display, settings, theme)',
  'plug-in single-instance': 'single instance (lock file and socket)',
  'web context': 'web context, data folders, page scheme',
  'page scripts': 'page API and plug-in scripts, call channel',
  'tray host': 'tray host',
  'main loop': 'main loop started',
  'window made': 'web view and window made',
  'window shown': 'window shown',
  tray: 'tray item (icon, menu, D-Bus)',
  'setup step': 'rest of the setup step (deep links, session tasks)',
};
const PAGE_TRAFFIC = /^(request|served|call) |^answer$|^window mapped$|^session restored$/;

// The launcher's main process up to the end of its setup step, step by step:
// the time from the mark before.
function mainProcessSteps(runs) {
  const steps = new Map();
  for (const r of runs) {
    const own = r.trace.filter((l) => !PAGE_TRAFFIC.test(l.step));
    const end = own.findIndex((l) => l.step === 'setup step');
    for (let i = 1; i <= end; i++) {
      if (!steps.has(own[i].step)) steps.set(own[i].step, []);
      steps.get(own[i].step).push(own[i].at - own[i - 1].at);
    }
  }
  return [...steps].map(([s, xs]) => [MAIN_STEPS[s] ?? s, median(xs)]);
}

function printFigures(results) {
  const [b, f, l, m] = WINDOWS.map((w) => results[w.key]);
  const start = (runs) => median(runs.map((r) => r.took));
  const pss = (runs, kind) => median(runs.map((r) => r.pss[kind]));
  console.log(`start to the first screen and memory after start (${SETTLE_MS} ms settled), ${rounds} rounds each, alternating (WebKitWebDriver start excluded):`);
  console.log(`  ${pad('window', 40)}${lpad('start', 10)}${lpad('total PSS', 12)}${lpad('main', 10)}${lpad('web', 10)}` +
    `${lpad('network', 10)}${lpad('other', 9)}${lpad('own', 11)}`);
  for (const w of WINDOWS) {
    const runs = results[w.key];
    console.log(`  ${pad(w.name, 40)}${lpad(ms(start(runs)), 10)}${lpad(mib(pss(runs, 'total')), 12)}` +
      `${lpad(mib(pss(runs, 'main')), 10)}${lpad(mib(pss(runs, 'web')), 10)}${lpad(mib(pss(runs, 'network')), 10)}` +
      `${lpad(mib(pss(runs, 'other')), 9)}${lpad(mib(pss(runs, 'private')), 11)}`);
  }
  console.log(`  (PSS by process; "own": the private dirty memory of all the program's processes, which does not move with what else runs)`);
  const startRatio = start(l) / start(f), pssRatio = pss(l, 'total') / pss(f, 'total');
  const mainOver = (pss(l, 'main') - pss(b, 'main')) / 1024;
  console.log(`  React floor against the bare window: start ${(start(f) / start(b)).toFixed(2)}, total PSS ${(pss(f, 'total') / pss(b, 'total')).toFixed(2)}`);
  console.log(`  launcher against the React floor: start ${startRatio.toFixed(2)} (budget: within 1.10; ${within(startRatio <= 1.1)})`);
  console.log(`  launcher against the React floor: total PSS ${pssRatio.toFixed(2)} (budget: within 1.10; ${within(pssRatio <= 1.1)})`);
  console.log(`  launcher's main process against the bare window's: ${mainOver >= 0 ? '+' : ''}${mainOver.toFixed(1)} MiB (budget: within 5 MiB; ${within(mainOver <= 5)})`);
  // Where the difference to the floor lies: in what the first screen holds, or in the launcher's code.
  const plus = (x) => `${x >= 0 ? '+' : ''}${x.toFixed(1)}`;
  console.log(`  its first screen as markup against the React floor: start ${(start(m) / start(f)).toFixed(2)} (${plus(start(m) - start(f))} ms), ` +
    `own memory ${plus((pss(m, 'private') - pss(f, 'private')) / 1024)} MiB`);
  console.log(`  launcher against its first screen as markup: start ${(start(l) / start(m)).toFixed(2)} (${plus(start(l) - start(m))} ms), ` +
    `own memory ${plus((pss(l, 'private') - pss(m, 'private')) / 1024)} MiB`);

  console.log(`start-up profile, ms from the session request (median of ${rounds} rounds):`);
  const columns = WINDOWS.map((w) => [w.key.replace(/^also:/, ''), results[w.key]]);
  console.log(`  ${pad('step', 48)}${columns.map(([k]) => lpad(k, 10)).join('')}`);
  for (const [name, get] of PROFILE) {
    console.log(`  ${pad(name, 48)}${columns.map(([, runs]) => lpad(fmt(medianOf(runs, get)), 10)).join('')}`);
  }
  console.log(`  the launcher's main process from its first code to the end of its setup step, ms per step:`);
  for (const [s, x] of mainProcessSteps(l)) console.log(`    ${pad(s, 52)}${lpad(x.toFixed(1), 8)}`);
  const restored = medianOf(l, (r) => traceAt(r, 'session restored'));
  console.log(`    ${pad('off the path: session restored from the keychain, at', 52)}${lpad(fmt(restored), 8)} ms`);
  // What the first screen loaded: each request the page made before it was
  // seen, with its size and when it was served.
  const last = l[l.length - 1];
  const served = last.trace.filter((x) => x.step.startsWith('served ') && x.at - last.t0 <= last.took);
  console.log(`  what the launcher's first screen loaded (last round): ${served.length} files`);
  for (const x of served) {
    const [, size, uri] = /^served (\d+) (.*)$/.exec(x.step);
    console.log(`    ${pad(basename(new URL(uri).pathname) || '/', 44)}${lpad(`${(Number(size) / 1024).toFixed(1)} KiB`, 11)}  at ${fmt(x.at - last.t0)} ms`);
  }
  const calls = last.trace.filter((x) => x.step.startsWith('call ') && x.at - last.t0 <= last.took + SETTLE_MS);
  console.log(`  commands the launcher's page called in its first ${fmt(last.took + SETTLE_MS)} ms (last round): ${calls.length}` +
    (calls.length ? ` (first at ${fmt(calls[0].at - last.t0)} ms: ${calls.slice(0, 8).map((c) => c.step.slice(5)).join(', ')}${calls.length > 8 ? ', …' : ''})` : ''));
}

// The document's body as [tag, attributes, children], text as strings.
const RECORD_BODY = `const record = (n) => n.nodeType === 3 ? n.data : n.nodeType !== 1 ? null :
    [n.tagName.toLowerCase(), Object.fromEntries([...n.attributes].map((a) => [a.name, a.value])),
     [...n.childNodes].map(record).filter((c) => c !== null)];
  return [...document.body.children].filter((e) => e.tagName !== 'SCRIPT').map(record);`;

// Records the launcher's first screen from one start of its own and builds
// the markup page: the launcher's built pages with the markup script in place
// of the launcher's own.
async function buildMarkupPage() {
  const app = await launch({ ready: LAUNCHER_READY, pollMs: 5 });
  let body;
  try {
    body = await app.execute(RECORD_BODY);
  } finally {
    await app.quit();
  }
  const recorded = join(work, 'first-screen.json');
  writeFileSync(recorded, JSON.stringify(body));
  const built = spawnSync(join(ROOT, 'node_modules/.bin/vite'), ['build', '--config', join(ROOT, 'bench/startup/markup/vite.config.ts')], {
    env: { ...process.env, CORVANE_FIRST_SCREEN: recorded, CORVANE_MARKUP_OUT: join(work, 'script') },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  if (built.status !== 0) throw new Error('the first-screen markup page did not build');
  cpSync(WEB_OUT, markupFolder, { recursive: true });
  cpSync(join(work, 'script/assets/markup.js'), join(markupFolder, 'assets/markup.js'));
  const page = readFileSync(join(WEB_OUT, 'index.html'), 'utf8');
  const swapped = page.replace(/(<script type="module"[^>]*\ssrc=")[^"]+(")/, '$1/assets/markup.js$2');
  if (swapped === page) throw new Error("the launcher's page has no module script to replace");
  writeFileSync(join(markupFolder, 'index.html'), swapped);
}

async function main() {
  await buildMarkupPage();
  const traceDir = mkdtempSync(join(tmpdir(), 'corvane-trace-'));
  const results = Object.fromEntries(WINDOWS.map((w) => [w.key, []]));
  try {
    for (let i = 0; i < rounds; i++) {
      for (const w of WINDOWS) results[w.key].push(await startOnce(w.options, traceDir));
    }
  } finally {
    rmSync(traceDir, { recursive: true, force: true });
  }
  printFigures(results);

  const dir = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  let site, service, app;
  try {
    site = await startStandin('account_site.mjs', dir);
    service = await startStandin('auth_service.mjs', dir);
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
    site?.stop();
    service?.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  .finally(() => {
    rmSync(work, { recursive: true, force: true });
    if (process.exitCode) process.exit(process.exitCode);
  });
