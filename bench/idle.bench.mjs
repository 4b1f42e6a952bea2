// Idle cost of the launcher: signed in through the stand-in account site, window
// hidden, then the CPU time of the program and its web view processes over one
// minute (budget: at most 0.2% of one core), beside the bare WebKitGTK window
// idling as long when its binary is given. Run inside scripts/session-run.sh:
//   node bench/idle.bench.mjs [bare-webview-binary]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { BINARY, launch, makeProfile, sleep, waitFor } from '../tests/e2e/harness.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const STANDIN = join(ROOT, 'tools/standin');
const SECONDS = Number(process.env.CORVANE_IDLE_SECONDS || 60);
const TICKS = 100; // USER_HZ on Linux

async function standin(script, dir) {
  const portFile = join(dir, `${script}.port`);
  const child = spawn(process.execPath, [join(STANDIN, script), '--port-file', portFile], { stdio: 'ignore' });
  const port = await waitFor(() => existsSync(portFile) && Number(readFileSync(portFile, 'utf8')), {
    message: `${script} to listen`,
  });
  return { base: `http://127.0.0.1:${port}`, stop: () => child.kill('SIGTERM') };
}

// The process and everything below it.
function tree(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone
    }
  }
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of children.get(p) || []) walk(c);
  };
  walk(pid);
  return out;
}

// CPU ticks (utime + stime) by process name.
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

const dir = mkdtempSync(join(tmpdir(), 'corvane-idle-'));
const site = await standin('account_site.mjs', dir);
const service = await standin('auth_service.mjs', dir);
await fetch(`${site.base}/_standin/config`, {
  method: 'POST',
  headers: { 'content-type': 'application/json' },
  body: JSON.stringify({ supabase_url: service.base, publishable_key: 'bench-key', token: 'relay-token-1' }),
});
const profile = makeProfile();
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
  await sleep(2000); // let the hide and the page settle
  // The page's pollers pause on this: the web view must report the hidden window as hidden.
  console.log(`document.visibilityState with the window hidden: ${await app.execute('return document.visibilityState')}`);
  const pids = tree(app.pid);
  const before = cpuTicks(pids);
  await sleep(SECONDS * 1000);
  const after = cpuTicks(pids);
  const used = (total(after) - total(before)) / TICKS;
  const share = (100 * used) / SECONDS;
  console.log(`idle, signed in, window hidden: ${used.toFixed(2)} s CPU in ${SECONDS} s = ${share.toFixed(2)}% of one core (budget: at most 0.2%)`);
  for (const [name, ticks] of after) {
    const d = (ticks - (before.get(name) || 0)) / TICKS;
    console.log(`  ${name}: ${d.toFixed(2)} s`);
  }
} finally {
  await app.quit();
}
try {
  // Yardstick: the bare WebKitGTK window (shown: it has no way to hide) idling as long.
  const bare = process.argv[2];
  if (bare) {
    const b = await launch({ binary: bare, ready: 'return document.readyState === "complete"' });
    try {
      await sleep(2000);
      const pids = tree(b.pid);
      const before = cpuTicks(pids);
      await sleep(SECONDS * 1000);
      const used = (total(cpuTicks(pids)) - total(before)) / TICKS;
      console.log(`bare WebKitGTK window, idle as long: ${used.toFixed(2)} s CPU = ${((100 * used) / SECONDS).toFixed(2)}% of one core`);
    } finally {
      await b.quit();
    }
  }
} finally {
  site.stop();
  service.stop();
  profile.remove();
  rmSync(dir, { recursive: true, force: true });
}
