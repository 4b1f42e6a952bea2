// Idle cost of the launcher as a user runs it: signed in, window closed to the
// tray, no automation attached. One minute of CPU time of the program and its
// web view processes (budget: at most 0.2% of one core), beside the bare
// WebKitGTK window idling as long, started and measured the same way, when its
// binary is given. Run inside scripts/session-run.sh:
//   node bench/idle.bench.mjs [bare-webview-binary]
//
// The sign-in needs the page, so it runs under WebDriver first (which also
// reads the page's visibility once the window is closed); then the program is
// started again on its own, restores that session from the keychain, and its
// window is closed the way a window manager closes it. WebDriver's automation
// session stays out of the figure, as it stays out of a user's desktop.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { BINARY, isRunning, launch, makeProfile, processTree as tree, sleep, waitFor } from '../tests/e2e/harness.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const STANDIN = join(ROOT, 'tools/standin');
const SECONDS = Number(process.env.CORVANE_IDLE_SECONDS || 60);
// After the window is closed (or, for the bare window, once it is quiet) the
// web view does its one-off clean-up of a page nobody sees (tiles, caches, a
// garbage collection) for about ten seconds; it is reported, then the idle
// minute starts.
const SETTLE_SECONDS = 15;
const TICKS = 100; // USER_HZ on Linux

async function standin(script, dir) {
  const portFile = join(dir, `${script}.port`);
  const child = spawn(process.execPath, [join(STANDIN, script), '--port-file', portFile], { stdio: 'ignore' });
  const port = await waitFor(() => existsSync(portFile) && Number(readFileSync(portFile, 'utf8')), {
    message: `${script} to listen`,
  });
  return { base: `http://127.0.0.1:${port}`, stop: () => child.kill('SIGTERM') };
}

// CPU ticks (utime + stime, ended threads included) by process name.
function cpuTicks(pids) {
  const by = new Map();
  for (const p of pids) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      by.set(name, (by.get(name) || 0) + Number(f[11]) + Number(f[12]));
    } catch {
      // gone
    }
  }
  return by;
}
const total = (by) => [...by.values()].reduce((a, b) => a + b, 0);

// Waits until the process tree has used under 20 ms of CPU in one second: the
// page has loaded and the start-up work is done.
async function quiet(pid) {
  await waitFor(
    async () => {
      const before = total(cpuTicks(tree(pid)));
      await sleep(1000);
      return total(cpuTicks(tree(pid))) - before < 2;
    },
    { interval: 0, message: 'the program to go quiet after its start' },
  );
}

// Starts `binary` on its own, as the desktop does, and waits until its window is shown and it is quiet.
async function startPlain(binary, env, closeWindow) {
  const child = spawn(binary, [], { env: { ...process.env, ...env }, stdio: 'ignore' });
  const shown = spawnSync(closeWindow, [String(child.pid), 'wait'], { stdio: 'inherit' });
  if (shown.status !== 0) throw new Error(`${binary}: no window was shown`);
  await quiet(child.pid);
  return child;
}

async function stopPlain(child) {
  if (!isRunning(child.pid)) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 15_000);
  await ended;
  clearTimeout(timer);
}

// The clean-up after the hide (reported), then the measured minute.
async function measure(pid, label) {
  const pids = tree(pid);
  const start = cpuTicks(pids);
  await sleep(SETTLE_SECONDS * 1000);
  const before = cpuTicks(pids);
  await sleep(SECONDS * 1000);
  const after = cpuTicks(pids);
  const used = (total(after) - total(before)) / TICKS;
  const settle = (total(before) - total(start)) / TICKS;
  console.log(`${label}: ${used.toFixed(2)} s CPU in ${SECONDS} s = ${((100 * used) / SECONDS).toFixed(2)}% of one core`);
  for (const [name, ticks] of after) console.log(`  ${name}: ${((ticks - (before.get(name) || 0)) / TICKS).toFixed(2)} s`);
  console.log(`  (the ${SETTLE_SECONDS} s before it: ${settle.toFixed(2)} s CPU)`);
  return used;
}

const dir = mkdtempSync(join(tmpdir(), 'corvane-idle-'));
const closeWindow = join(dir, 'close-window');
const built = spawnSync('sh', ['-c', `cc -O2 "${join(ROOT, 'bench/close_window.c')}" -o "${closeWindow}" $(pkg-config --cflags --libs x11)`], {
  stdio: 'inherit',
});
if (built.status !== 0) throw new Error('bench/close_window.c did not build');
const site = await standin('account_site.mjs', dir);
const service = await standin('auth_service.mjs', dir);
await fetch(`${site.base}/_standin/config`, {
  method: 'POST',
  headers: { 'content-type': 'application/json' },
  body: JSON.stringify({ supabase_url: service.base, publishable_key: 'bench-key', token: 'relay-token-1' }),
});
const profile = makeProfile();
try {
  // The sign-in, under WebDriver.
  const app = await launch({
    profile,
    env: {
      CORVANE_ACCOUNT_URL: site.base,
      CORVANE_OPENER: join(STANDIN, 'browser-opener.sh'),
      CORVANE_BROWSER_LAUNCH: BINARY,
      CORVANE_BROWSER_LOG: join(dir, 'callbacks.log'),
    },
  });
  try {
    await app.invoke('start_relay', { redirectAfter: null });
    await waitFor(
      async () => {
        const r = await app.invoke('get_session');
        return r.ok && r.value !== null;
      },
      { interval: 250, message: 'the session after the sign-in' },
    );
    await app.execute('window.__CORVANE__.window.close(); return true');
    await sleep(1000);
    // The page's pollers pause on this: the web view must report the closed window as hidden.
    console.log(`document.visibilityState with the window hidden: ${await app.execute('return document.visibilityState')}`);
  } finally {
    await app.quit();
  }

  // The program as a user runs it: started on its own, the session restored, the window closed.
  const user = await startPlain(BINARY, profile.env, closeWindow);
  let used;
  try {
    if (spawnSync(closeWindow, [String(user.pid)], { stdio: 'inherit' }).status !== 0) throw new Error('the window did not close');
    used = await measure(user.pid, 'idle, signed in, window hidden, no automation');
  } finally {
    await stopPlain(user);
  }
  // The session that minute ran with was there: a failed restore would have removed it.
  const check = await launch({ profile });
  try {
    const r = await check.invoke('get_session');
    if (!(r.ok && r.value !== null)) throw new Error('the stored session was gone after the idle run: it did not run signed in');
  } finally {
    await check.quit();
  }

  // Yardstick: the bare WebKitGTK window (shown: it has no way to hide), started and measured the same way.
  const bare = process.argv[2];
  let yardstick = '';
  if (bare) {
    const own = makeProfile();
    const b = await startPlain(bare, own.env, closeWindow);
    try {
      const base = await measure(b.pid, 'bare WebKitGTK window, idle as long');
      yardstick = ` beside the bare window's ${((100 * base) / SECONDS).toFixed(2)}%`;
    } finally {
      await stopPlain(b);
      own.remove();
    }
  }
  console.log(`idle launcher: ${((100 * used) / SECONDS).toFixed(2)}% of one core${yardstick} (budget: at most 0.2%)`);
} finally {
  site.stop();
  service.stop();
  profile.remove();
  rmSync(dir, { recursive: true, force: true });
}
