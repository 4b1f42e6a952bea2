// Main-loop stall of the largest replies a page can ask for: fetch_text of a
// manifest at its 1 MiB bound, and tail_bridge_log over 2,000 lines of 64 KiB
// (its reply kept within 512 KiB). The page calls the bare call channel
// (plugin:app|version) back to back while each runs, and the longest round
// trip (the longest time the main loop could not answer) is printed beside the
// same figure with nothing running; then hostile replies and page messages,
// and a burst of page messages at their bound. Budget: no command stalls the
// main loop by more than 50 ms. Run inside scripts/session-run.sh.
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, makeProfile, waitFor } from '../tests/e2e/harness.mjs';
import { DOWNLOADS_HOST as HOST, startSiteBehindProxy } from '../tests/e2e/road-standins.mjs';
import { HEARTBEAT_UNTIL_SETTLED, startTrayHeartbeat } from './heartbeat.mjs';

const ROUNDS = Number(process.env.CORVANE_REPLY_ROUNDS || 5);


// Calls plugin:app|version one after the other until `cmd` settles (or for
// `ms` when there is none); answers the longest round trip.
const PROBE = `const [cmd, args, ms, done] = arguments;
  (async () => {
    let longest = 0, calls = 0, settled = false, outcome = null;
    const start = performance.now();
    const work = cmd ? window.__CORVANE__.invoke(cmd, args).then(
      (v) => (typeof v === 'string' ? v.length : JSON.stringify(v).length), (e) => 'failed: ' + e).then((o) => { settled = true; outcome = o; }) : null;
    while (work ? !settled : performance.now() - start < ms) {
      const t = performance.now();
      await window.__CORVANE__.invoke('plugin:app|version');
      longest = Math.max(longest, performance.now() - t);
      calls++;
    }
    done({ longest, calls, outcome });
  })().catch((e) => done({ error: String(e) }));`;

const dir = mkdtempSync(join(tmpdir(), 'corvane-replies-'));
const children = [];
const profile = makeProfile();
try {
  // A manifest of release records just under the bound, as JSON text.
  mkdirSync(join(dir, 'root', 'stable'), { recursive: true });
  const releases = [];
  for (let size = 20; size < 1024 * 1024 - 400;) {
    const r = { version: `1.${releases.length}.0`, date: '2025-01-01', notes: 'Fixes "quoted" things.\nAnd more.',
      artifacts: [{ os: 'linux', arch: 'x64', filename: `corvane-1.${releases.length}.0.deb`, size: 123456789, sha256: 'a'.repeat(64) }] };
    size += JSON.stringify(r).length + 1;
    releases.push(r);
  }
  writeFileSync(join(dir, 'root', 'stable', 'release-history.json'), JSON.stringify({ schema_version: 2, releases }));
  const { site, proxyServer, proxy } = await startSiteBehindProxy(dir, ['--root', join(dir, 'root')]);
  children.push(site.child, proxyServer.child);

  const logs = join(profile.env.HOME, '.corvane', 'logs');
  mkdirSync(logs, { recursive: true });
  const fd = openSync(join(logs, 'bridge-6790.log'), 'w');
  for (let i = 0; i < 2000; i++) writeSync(fd, `${i} `.padEnd(64 * 1024, 'x') + '\n');
  closeSync(fd);

  const app = await launch({
    profile,
    env: { SSL_CERT_FILE: join(dir, 'certs/ca.pem'), HTTPS_PROXY: '', https_proxy: '', HTTP_PROXY: '', http_proxy: '', ALL_PROXY: '', all_proxy: '' },
  });
  try {
    await app.setTimeouts({ script: 300_000 });
    const runs = [
      ['nothing running', null, null],
      ['fetch_text of a manifest just under 1 MiB', 'fetch_text', { url: `https://${HOST}/stable/release-history.json`, proxy }],
      ['tail_bridge_log of 2,000 lines of 64 KiB', 'tail_bridge_log', { port: 6790, lines: 2000 }],
    ];
    console.log('main loop during the largest replies (longest call round trip, worst of', ROUNDS, 'rounds):');
    for (const [what, cmd, args] of runs) {
      let worst = 0, calls = 0, outcome = null;
      for (let r = 0; r < ROUNDS; r++) {
        const res = await app.executeAsync(PROBE, cmd, args, 1000);
        if (res.error || typeof res.command === 'string') throw new Error(res.error || res.command);
        if (typeof res.outcome === 'string') throw new Error(`${cmd}: ${res.outcome}`);
        worst = Math.max(worst, res.longest);
        calls += res.calls;
        outcome = res.outcome;
      }
      const size = outcome === null ? '' : `, reply ${(outcome / 1024).toFixed(0)} KiB`;
      console.log(`  ${what.padEnd(42)} ${worst.toFixed(1)} ms over ${calls} calls${size} (budget: under 50 ms)`);
      if (cmd) {
        // Yardstick: the page's own decoding of the same reply text, which any round trip includes.
        const parse = await app.executeAsync(`const [cmd, args, done] = arguments;
          window.__CORVANE__.invoke(cmd, args).then((v) => {
            const text = JSON.stringify({ ok: true, value: v });
            const t = performance.now();
            JSON.parse(text);
            done(performance.now() - t);
          }, (e) => done(-1));`, cmd, args);
        console.log(`  ${'  of which the page decoding the reply'.padEnd(42)} ${parse.toFixed(1)} ms`);
      }
    }

    // What a hostile peer or page can send, and the largest fetch_text replies
    // that its bound lets through: a body of control bytes just under the
    // manifest bound (six bytes each in the reply's JSON: refused whole), the
    // bodies that swell to just within the reply's 2 MiB (quotes at the body
    // bound, control bytes), a page message of 64 MiB (refused by the channel
    // script in the web process: it never reaches the window's process) and
    // the largest one that is read. Calls of fetch_text are paced under its
    // rate check.
    const HOSTILE = `const [spec, done] = arguments;
      (async () => {
        const args = spec.urlLength ? { url: 'x'.repeat(spec.urlLength) } : spec;
        let longest = 0, calls = 0, settled = false, outcome = null;
        window.__CORVANE__.invoke('fetch_text', args).then(
          (v) => 'answered, ' + (v.length / 1024).toFixed(0) + ' KiB of text',
          (e) => 'refused: ' + String(e).slice(0, 50)).then((o) => { settled = true; outcome = o; });
        while (!settled) {
          const t = performance.now();
          await window.__CORVANE__.invoke('plugin:app|version');
          longest = Math.max(longest, performance.now() - t);
          calls++;
        }
        done({ longest, calls, outcome });
      })().catch((e) => done({ error: String(e) }));`;
    const bytes = (n, fill) => ({ url: `https://${HOST}/bytes/${n}?fill=${fill}`, proxy });
    const hostile = [
      ['fetch_text of control bytes just under 1 MiB', bytes(1024 * 1024 - 1, '01')],
      ['fetch_text of 1 MiB of quotes (2 MiB reply)', bytes(1024 * 1024, '22')],
      ['fetch_text of 341 KiB of control bytes (2 MiB reply)', bytes(349525, '01')],
      ['a page message of 64 MiB', { urlLength: 64 * 1024 * 1024 }],
      ['a page message just under its 1 Mi bound', { urlLength: 1024 * 1024 - 200 }],
    ];
    console.log('main loop during hostile replies and page messages (longest call round trip, worst of', ROUNDS, 'rounds):');
    for (const [what, spec] of hostile) {
      let worst = 0, calls = 0, outcome = null;
      for (let r = 0; r < ROUNDS; r++) {
        const res = await app.executeAsync(HOSTILE, spec);
        if (res.error) throw new Error(res.error);
        if (res.outcome.includes('rate-limited')) throw new Error(`${what}: ${res.outcome}`);
        worst = Math.max(worst, res.longest);
        calls += res.calls;
        outcome = res.outcome;
        await new Promise((r) => setTimeout(r, 150));
      }
      console.log(`  ${what.padEnd(52)} ${worst.toFixed(1)} ms over ${calls} calls, ${outcome} (budget: under 50 ms)`);
    }

    // Which process a page message holds. The heartbeat above runs in the
    // page and travels the page's own channel: a call sent behind a large
    // message waits for the message's whole way through WebKit, its copy on
    // the UI process's IPC thread as well as the window's main loop (and a page
    // that is busy holds it too). Here a second heartbeat runs outside the
    // page: the stand-in tray host reads the tray item's Status property back
    // to back over D-Bus, which the indicator answers on the window's main
    // loop (a 500 ms stall of that thread alone, made with gdb, showed as
    // 500 ms more there; the same stall of the web process, or the page busy
    // for 500 ms, showed as nothing). Each window of time spans one page run
    // and 200 ms after it, for what the message leaves behind. A message over
    // the bound never leaves the web process; what one within it holds on the
    // main loop is WebKit's, before the channel sees it: the message copied
    // out of the IPC buffer and again into a JavaScript string, about 1 ms a
    // MiB.
    {
      const { host, ask } = await startTrayHeartbeat(dir, (h) => children.push(h));

      const PAGE = `const [spec, done] = arguments;
        (async () => {
          const invoke = window.__CORVANE__.invoke;
          let longest = 0, calls = 0, settled = !spec, outcome = null, until = performance.now() + (spec ? 1e9 : 1000);
          const end = (o) => { settled = true; outcome = o; until = performance.now() + 200; };
          if (spec?.busy) setTimeout(() => { const t = performance.now(); while (performance.now() - t < spec.busy); end('busy'); });
          else if (spec) invoke('fetch_text', { url: 'x'.repeat(spec.urlLength) }).then(
            () => 'answered', (e) => String(e).slice(0, 40)).then(end);
${HEARTBEAT_UNTIL_SETTLED}`;
      const runs = [
        ['nothing running', null],
        ['the page busy for 200 ms by itself', { busy: 200 }],
        ['a page message of 64 MiB', { urlLength: 64 * 1024 * 1024 }],
        ['a page message just under its 1 Mi bound', { urlLength: 1024 * 1024 - 200 }],
      ];
      console.log('which process a page message holds (longest wait of each heartbeat, worst of', ROUNDS, 'rounds):');
      for (const [what, spec] of runs) {
        let page = 0, window = 0, pageCalls = 0, windowCalls = 0, outcome = null;
        for (let r = 0; r < ROUNDS; r++) {
          if ((await ask('start')) !== 'started') throw new Error('the tray heartbeat did not start');
          const res = await app.executeAsync(PAGE, spec);
          const stopped = await ask('stop');
          if (!stopped.startsWith('{')) throw new Error(`the tray heartbeat: ${stopped}`);
          const beat = JSON.parse(stopped);
          if (res.error) throw new Error(res.error);
          page = Math.max(page, res.longest);
          pageCalls += res.calls;
          window = Math.max(window, beat.longest);
          windowCalls += beat.calls;
          outcome = res.outcome;
        }
        console.log(`  ${what.padEnd(42)} page heartbeat ${page.toFixed(1).padStart(6)} ms over ${pageCalls} calls; `
          + `window's main loop ${window.toFixed(1).padStart(6)} ms over ${windowCalls} calls`
          + `${outcome && outcome !== 'busy' ? `, ${outcome}` : ''} (budget: main loop under 50 ms)`);
      }

      // A burst of page messages at the bound: ten calls made at once, each
      // just under the channel's bound and of three-byte characters (3 MiB
      // each as UTF-8), beside one such call. The same two heartbeats; a
      // burst may cost the main loop no more than one message. Each round
      // waits out the rate check's second, so that every call is read.
      const BURST = `const [spec, done] = arguments;
        (async () => {
          const invoke = window.__CORVANE__.invoke;
          const url = spec.char.repeat(spec.units);
          let longest = 0, calls = 0, settled = false, outcome = null, until = 1e12;
          Promise.all(Array.from({ length: spec.count }, () => invoke('fetch_text', { url }).then(
            () => 'answered', (e) => String(e).slice(0, 40)))).then((o) => {
            settled = true;
            outcome = [...new Set(o)].join('; ');
            until = performance.now() + 200;
          });
${HEARTBEAT_UNTIL_SETTLED}`;
      const bursts = [
        ['one page message of three-byte characters', { count: 1, char: '\u20ac', units: 1024 * 1024 - 200 }],
        ['ten such messages at once', { count: 10, char: '\u20ac', units: 1024 * 1024 - 200 }],
      ];
      console.log('main loop during a burst of page messages (longest wait of each heartbeat, worst of', ROUNDS, 'rounds):');
      for (const [what, spec] of bursts) {
        let page = 0, window = 0, pageCalls = 0, windowCalls = 0, outcome = null;
        for (let r = 0; r < ROUNDS; r++) {
          await new Promise((res) => setTimeout(res, 1100));
          if ((await ask('start')) !== 'started') throw new Error('the tray heartbeat did not start');
          const res = await app.executeAsync(BURST, spec);
          const stopped = await ask('stop');
          if (!stopped.startsWith('{')) throw new Error(`the tray heartbeat: ${stopped}`);
          if (res.error) throw new Error(res.error);
          if (res.outcome.includes('rate-limited')) throw new Error(`${what}: ${res.outcome}`);
          const beat = JSON.parse(stopped);
          page = Math.max(page, res.longest);
          pageCalls += res.calls;
          window = Math.max(window, beat.longest);
          windowCalls += beat.calls;
          outcome = res.outcome;
        }
        console.log(`  ${what.padEnd(42)} page heartbeat ${page.toFixed(1).padStart(6)} ms over ${pageCalls} calls; `
          + `window's main loop ${window.toFixed(1).padStart(6)} ms over ${windowCalls} calls, ${outcome} (budget: main loop under 50 ms)`);
      }
      host.stdin.end();
    }
  } finally {
    await app.quit();
  }
} finally {
  for (const c of children) c.kill('SIGTERM');
  profile.remove();
  rmSync(dir, { recursive: true, force: true });
}

// A slow notification service: the stand-in answers each call 3 s after it
// came, so one update notification keeps the service busy 6 s. The page calls
// the bare call channel back to back for 7 s from the moment it calls
// notify_update_available; the longest round trip is the longest time the main
// loop could not answer.
{
  const { spawn } = await import('node:child_process');
  const { STANDIN } = await import('../tests/e2e/road-standins.mjs');
  const NOTIFY_ROUNDS = 2;
  const PROBE_NOTIFY = `const [version, ms, done] = arguments;
    (async () => {
      let longest = 0, calls = 0, command = null;
      const t0 = performance.now();
      window.__CORVANE__.invoke('notify_update_available', { product: 'Brisel', version })
        .then(() => { command = performance.now() - t0; }, (e) => { command = 'failed: ' + e; });
      while (performance.now() - t0 < ms || command === null) {
        const t = performance.now();
        await window.__CORVANE__.invoke('plugin:app|version');
        longest = Math.max(longest, performance.now() - t);
        calls++;
      }
      done({ command, longest, calls });
    })().catch((e) => done({ error: String(e) }));`;
  const notifyDir = mkdtempSync(join(tmpdir(), 'corvane-notify-bench-'));
  const notifyLog = join(notifyDir, 'notifications.log');
  const ready = join(notifyDir, 'ready');
  const daemon = spawn('/usr/bin/python3', [join(STANDIN, 'notification_daemon.py'), '--log', notifyLog,
    '--caps-file', join(notifyDir, 'caps'), '--ready', ready, '--delay', '3'], { stdio: 'ignore' });
  const notifyProfile = makeProfile();
  try {
    await waitFor(() => existsSync(ready) || daemon.exitCode !== null, { message: 'the notification service stand-in' });
    if (daemon.exitCode !== null) throw new Error('the notification service stand-in did not start');
    const app = await launch({ profile: notifyProfile });
    try {
      await app.setTimeouts({ script: 300_000 });
      console.log('main loop while a notification service answers each call after 3 s (worst of', NOTIFY_ROUNDS, 'rounds):');
      const idle = await app.executeAsync(PROBE, null, null, 1000);
      console.log(`  ${'nothing running'.padEnd(42)} ${idle.longest.toFixed(1)} ms over ${idle.calls} calls`);
      let worst = 0, command = 0, calls = 0;
      for (let r = 0; r < NOTIFY_ROUNDS; r++) {
        const res = await app.executeAsync(PROBE_NOTIFY, `9.${r}.0`, 7000);
        if (res.error || typeof res.command === 'string') throw new Error(res.error || res.command);
        worst = Math.max(worst, res.longest);
        command = Math.max(command, res.command);
        calls += res.calls;
      }
      const delivered = readFileSync(notifyLog, 'utf8').split('\n').filter(Boolean).length;
      console.log(`  ${'notify_update_available, service busy 6 s'.padEnd(42)} ${worst.toFixed(1)} ms over ${calls} calls (budget: under 50 ms)`);
      console.log(`  ${'  the command itself'.padEnd(42)} ${command.toFixed(1)} ms; ${delivered} of ${NOTIFY_ROUNDS} shown by the service meanwhile`);
    } finally {
      await app.quit();
    }
  } finally {
    daemon.kill('SIGTERM');
    notifyProfile.remove();
    rmSync(notifyDir, { recursive: true, force: true });
  }
}
