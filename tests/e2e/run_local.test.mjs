// `make run`'s script (scripts/run-local.sh) as a new user meets it: without a
// display it says the window runs on a virtual display, and that desktop's own
// bus and accessibility services stay out of the terminal; it prints how to
// sign in, where installs go (where the launcher really puts them) and how to
// quit; and however the run ends (the tray's Quit, Ctrl-C to its process
// group, the launcher crashing, a SIGTERM to the script), no process it
// started is left behind: no stand-in, no display, and no Bridge the launcher
// started during the run (an installed launcher leaves its Bridges running).
//
// The run is driven as the other tests drive the program: WebKitWebDriver
// starts the script (through a small wrapper that keeps its output) in place of
// the program, with the driver's own --automation passed on to the launcher, so
// a Bridge can be started from the page.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { descendants, freeBridgePort, isRunning, launch, waitFor } from './harness.mjs';
import { startTrayHost } from './tray-host.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = process.env.CORVANE_BUILD_DIR || join(ROOT, 'build');

// Every process whose command line names `text`.
function processesNaming(text) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(text)) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function answers(port) {
  return new Promise((res) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); res(true); });
    socket.once('error', () => res(false));
  });
}

const exeOf = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
};

// Starts `make run`'s script as the program of a WebDriver session, in a
// process group of its own (as a terminal gives the command it runs); without
// `display` it finds no display, as on a machine without a desktop.
async function startRun(dir, { display }) {
  const output = join(dir, 'output');
  const wrapper = join(dir, 'make-run.sh');
  writeFileSync(wrapper, `#!/bin/sh
${display ? '' : 'unset DISPLAY WAYLAND_DISPLAY'}
exec "${ROOT}/scripts/run-local.sh" "${BUILD}" "$@" >>"${output}" 2>&1
`);
  chmodSync(wrapper, 0o755);
  const app = await launch({ binary: wrapper, ownProcessGroup: true });
  const text = () => (existsSync(output) ? readFileSync(output, 'utf8') : '');
  await waitFor(() => text().includes('Quit: '), { message: `the guidance lines:\n${text()}` });
  const tmp = text().match(/(\/tmp\/corvane-run\.[A-Za-z0-9]+)\/downloads/)[1];
  const launcher = await waitFor(() => descendants(app.pid).find((p) => p.comm === 'corvane-launche' && p.state !== 'Z')?.pid,
    { message: 'the launcher' });
  return { app, script: app.pid, launcher, tmp, output: text };
}

describe('make run', () => {
  let dir;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-make-run-'));
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  const endings = [
    { name: 'Ctrl-C in its terminal', end: (run) => run.app.signalGroup('SIGINT') },
    { name: 'the launcher crashing', end: (run) => process.kill(run.launcher, 'SIGKILL') },
    { name: 'a SIGTERM to the script', end: (run) => process.kill(run.script, 'SIGTERM') },
    { name: 'the tray\'s Quit', display: true, end: (run) => writeFileSync(run.quitNow, '') },
  ];
  for (const ending of endings) {
    test(`guides a new user, and leaves nothing running after ${ending.name}, its Bridge included`, async () => {
      const own = mkdtempSync(join(dir, 'run-'));
      let tray;
      let run;
      try {
        if (ending.display) tray = await startTrayHost(own, { click: 'Quit Corvane', clickWhen: join(own, 'quit-now') });
        run = await startRun(own, { display: !!ending.display });
        run.quitNow = join(own, 'quit-now');
        const out = run.output();
        for (const line of ['Sign in: press "Sign in with Corvane"', 'signs you in as ada@example.com',
          `writes the product's desktop entry into ${run.tmp}/data/applications`, 'Ctrl-C here']) {
          assert.ok(out.includes(line), `${line}\n${out}`);
        }
        // The folder named is where the launcher (and the installer it starts) puts desktop entries.
        const env = readFileSync(`/proc/${run.launcher}/environ`, 'utf8').split('\0');
        assert.ok(env.includes(`XDG_DATA_HOME=${run.tmp}/data`), env.filter((e) => e.startsWith('XDG_')).join('\n'));
        if (!ending.display) {
          assert.ok(out.includes('the window runs on a virtual display (Xvfb) that nobody can see'), out);
          assert.doesNotMatch(out, /^(dbus-daemon\[|SpiRegistry)/m, 'the virtual desktop\'s services speak to its log, not here');
        }

        const port = await freeBridgePort();
        const restarted = await run.app.invoke('restart_bridge', { port });
        assert.equal(restarted.value?.healthy, true, JSON.stringify(restarted));
        const bridge = descendants(run.launcher).find((p) => exeOf(p.pid).endsWith('/Corvane.Bridge'))?.pid;
        assert.ok(bridge, 'the launcher started a Bridge');
        const standins = processesNaming(`${run.tmp}/`);
        assert.ok(standins.length >= 4, `the stand-ins: ${standins}`);
        const started = descendants(run.script).map((p) => p.pid);

        ending.end(run);
        await waitFor(() => !isRunning(run.script), { message: 'the script to end', timeout: 30_000 });
        const left = () => [...started, ...standins, bridge].filter(isRunning);
        await waitFor(() => left().length === 0, { timeout: 30_000 }).catch(() => {
          const named = (pid) => { try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' '); } catch { return '(gone)'; } };
          throw new Error(`still running after the run ended:\n${left().map((pid) => `${pid} ${named(pid)}`).join('\n')}`);
        });
        assert.deepEqual(processesNaming(`${run.tmp}/`), []);
        assert.equal(await answers(port), false, 'the next run finds no Bridge of this one');
        assert.equal(existsSync(run.tmp), false, 'the run\'s folder is gone');
      } finally {
        if (run && isRunning(run.script)) {
          // Its own cleanup ends the rest of the run.
          process.kill(run.script, 'SIGTERM');
          await waitFor(() => !isRunning(run.script), { timeout: 30_000 }).catch(() => run.app.signalGroup('SIGKILL'));
        }
        await run?.app.quit();
        await tray?.stop();
      }
    });
  }
});
