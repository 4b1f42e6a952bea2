// `make run`'s script (scripts/run-local.sh) as a new user meets it: here
// without a display, so it says the window runs on a virtual display; it
// prints how to sign in, where installs go and how to quit; and however the
// run ends (Ctrl-C to its process group, the launcher crashing, a SIGTERM to
// the script), no process it started is left behind.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';

import { descendants, isRunning, waitFor } from './harness.mjs';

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

function startRun() {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  // A process group of its own, as a terminal gives the command it runs.
  const child = spawn(join(ROOT, 'scripts/run-local.sh'), [BUILD], { cwd: ROOT, env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, output: '', ended: new Promise((r) => child.once('exit', (code, signal) => r({ code, signal }))) };
  child.stdout.on('data', (d) => (run.output += d));
  child.stderr.on('data', (d) => (run.output += d));
  return run;
}

describe('make run', () => {
  const endings = [
    { name: 'Ctrl-C in its terminal', end: (run) => process.kill(-run.child.pid, 'SIGINT') },
    { name: 'the launcher crashing', end: (run, launcher) => process.kill(launcher, 'SIGKILL') },
    { name: 'a SIGTERM to the script', end: (run) => process.kill(run.child.pid, 'SIGTERM') },
  ];
  for (const ending of endings) {
    test(`guides a new user, and leaves nothing running after ${ending.name}`, async () => {
      const run = startRun();
      try {
        await waitFor(() => run.output.includes('Quit: '), { message: 'the guidance lines' }).catch((e) => {
          throw new Error(`${e.message}\n${run.output}`);
        });
        for (const line of ['Sign in: press "Sign in with Corvane"', 'signs you in as ada@example.com', 'Installs: ',
          'Ctrl-C here', 'the window runs on a virtual display (Xvfb) that nobody can see']) {
          assert.ok(run.output.includes(line), `${line}\n${run.output}`);
        }
        const launcher = await waitFor(() => descendants(run.child.pid).find((p) => p.comm === 'corvane-launche' && p.state !== 'Z')?.pid,
          { message: 'the launcher' });
        const tmp = run.output.match(/(\/tmp\/corvane-run\.[A-Za-z0-9]+)\/downloads/)[1];
        const standins = processesNaming(`${tmp}/`);
        assert.ok(standins.length >= 4, `the stand-ins: ${standins}`);
        const started = descendants(run.child.pid).map((p) => p.pid);

        ending.end(run, launcher);
        await run.ended;
        await waitFor(() => [...started, ...standins].every((pid) => !isRunning(pid)),
          { message: 'every process of the run to end', timeout: 30_000 });
        assert.deepEqual(processesNaming(`${tmp}/`), []);
      } finally {
        if (run.child.exitCode === null && run.child.signalCode === null) {
          process.kill(-run.child.pid, 'SIGKILL');
          await run.ended;
        }
      }
    });
  }
});
