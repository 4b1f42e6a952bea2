// The start-up trace the start-up bench reads (CORVANE_STARTUP_TRACE): the
// real program writes its steps in the order they happen, and the first
// screen asks for each of its files once (a preloaded font or image is kept
// for the page, not fetched and decoded a second time) and names the
// program's version without asking for it. The trace is the bench's word to
// the program alone: no child of it (the web view's processes, an opener, a
// Bridge) gets the variable, and a link planted at the trace's name is not
// followed, and only a regular file is written: a FIFO at the name holds
// nothing up.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, closeSync, constants, lstatSync, mkdtempSync, openSync, readFileSync, readSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { descendants, freeBridgePort, isRunning, launch, waitFor } from './harness.mjs';

const FIRST_SCREEN =
  'return document.readyState === "complete" && !!window.__CORVANE__ && !!document.getElementById("root")?.firstElementChild';

let dir;
let lines;
let statusVersion;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'corvane-trace-test-'));
  const trace = join(dir, 'trace');
  const app = await launch({ env: { CORVANE_STARTUP_TRACE: trace }, ready: FIRST_SCREEN });
  try {
    statusVersion = await app.execute('return document.querySelector(\'[data-testid="status-version"]\')?.textContent ?? null');
    // The fonts and image the first screen shows have been asked for too.
    await app.waitFor(() => app.execute('return document.fonts.status === "loaded" && [...document.images].every((i) => i.complete)'), {
      message: 'the first screen to have its fonts and images',
    });
  } finally {
    await app.quit();
  }
  lines = readFileSync(trace, 'utf8')
    .trim()
    .split('\n')
    .map((line) => {
      const at = line.indexOf(' ');
      return { at: Number(line.slice(0, at)), step: line.slice(at + 1) };
    });
});

after(() => rmSync(dir, { recursive: true, force: true }));

test('the steps of the start come in their order, each with a time stamp', () => {
  const first = (step) => lines.findIndex((l) => l.step === step || l.step.startsWith(`${step} `));
  const order = ['process start', 'gtk ready', 'plug-in single-instance', 'web context', 'window made', 'window shown', 'request', 'served', 'call', 'answer'];
  const seen = order.map(first);
  for (const [i, step] of order.entries()) assert.ok(seen[i] >= 0, `"${step}" is in the trace:\n${lines.map((l) => l.step).join('\n')}`);
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i - 1] < seen[i], `"${order[i - 1]}" comes before "${order[i]}"`);
  for (let i = 1; i < lines.length; i++) assert.ok(lines[i - 1].at <= lines[i].at, 'time stamps never go back');
  assert.match(lines[first('request')].step, /^request app:\/\/localhost\/(index\.html)?$/);
});

test('the first screen asks for each of its files once', () => {
  const served = lines.filter((l) => l.step.startsWith('served ')).map((l) => l.step.replace(/^served \d+ /, ''));
  assert.ok(served.some((u) => /\/assets\/inter-latin-wght-normal-[\w-]+\.woff2$/.test(u)), served.join('\n'));
  assert.ok(served.includes('app://localhost/brand-mark.png'), served.join('\n'));
  const twice = served.filter((u, i) => served.indexOf(u) !== i);
  assert.deepEqual(twice, [], `asked for again:\n${served.join('\n')}`);
});

test('a command is answered, and the message key stays out of the trace', () => {
  const calls = lines.filter((l) => l.step.startsWith('call '));
  assert.ok(calls.length > 0);
  for (const c of calls) assert.match(c.step, /^call [\w:|-]+$/);
  assert.ok(lines.some((l) => l.step === 'answer'));
});

test('the status bar names the program\'s version from the first screen on, without a call for it', () => {
  // The page never asks the shell for the version, so what the status bar shows
  // is what the page was served with, there from its first render.
  assert.equal(statusVersion, 'Corvane v0.2.0-beta.1');
  const asked = lines.filter((l) => l.step === 'call plugin:app|version');
  assert.deepEqual(asked, [], 'no version call');
});

const environOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  } catch {
    return null; // gone, or a zombie
  }
};

describe('the trace stays the bench\'s', () => {
  let work;
  let app;
  let bridge;

  before(() => {
    work = mkdtempSync(join(tmpdir(), 'corvane-trace-children-'));
  });
  after(async () => {
    await app?.quit();
    // A Bridge outlives the launcher by design: this one is the test's to end.
    if (bridge && isRunning(bridge)) {
      process.kill(bridge, 'SIGTERM');
      await waitFor(() => !isRunning(bridge), { message: 'the Bridge to end' });
    }
    rmSync(work, { recursive: true, force: true });
  });

  test('a link at the trace name is not followed, and no child gets the variable', async () => {
    // Another user's link at the name the bench gave, pointing at a file of this user's.
    const victim = join(work, 'own-file');
    writeFileSync(victim, 'mine\n');
    const trace = join(work, 'trace');
    symlinkSync(victim, trace);
    // An opener that writes down its environment.
    const opener = join(work, 'env-opener.sh');
    const seen = join(work, 'opener-env');
    writeFileSync(opener, `#!/bin/sh\nenv > "${seen}"\n`);
    chmodSync(opener, 0o755);

    app = await launch({ env: { CORVANE_STARTUP_TRACE: trace, CORVANE_OPENER: opener, CORVANE_DOCS_URL: 'https://docs.example.test/' } });
    assert.deepEqual(await app.invoke('open_external_url', { url: 'https://docs.example.test/start' }), { ok: true, value: null });
    const port = await freeBridgePort();
    const restarted = await app.invoke('restart_bridge', { port });
    assert.equal(restarted.value?.healthy, true, JSON.stringify(restarted));
    bridge = descendants(app.pid).find((p) => {
      try {
        return readlinkSync(`/proc/${p.pid}/exe`).endsWith('/Corvane.Bridge');
      } catch {
        return false;
      }
    })?.pid;
    assert.ok(bridge, 'the Bridge the launcher started');

    assert.equal(readFileSync(victim, 'utf8'), 'mine\n', 'the link\'s target is untouched');
    assert.ok(lstatSync(trace).isSymbolicLink(), 'the link is left as it was');
    assert.ok(environOf(app.pid).some((e) => e.startsWith('CORVANE_STARTUP_TRACE=')), 'the program itself was given it');
    const openerEnv = readFileSync(seen, 'utf8');
    assert.match(openerEnv, /^CORVANE_DOCS_URL=/m, 'the opener saw the environment');
    assert.doesNotMatch(openerEnv, /CORVANE_STARTUP_TRACE/);
    const children = descendants(app.pid).filter((p) => p.state !== 'Z');
    assert.ok(children.some((p) => p.comm.startsWith('WebKitWebProces')), children.map((p) => p.comm).join(', '));
    for (const child of children) {
      const env = environOf(child.pid);
      if (env) assert.ok(!env.some((e) => e.startsWith('CORVANE_STARTUP_TRACE=')), `${child.comm} (${child.pid}) got the trace variable`);
    }
  });
});

// A FIFO at the trace's name, with nobody reading it and with a reader: the
// program starts and its window opens, and nothing is written into the FIFO.
describe('a FIFO at the trace name', () => {
  let work;
  before(() => {
    work = mkdtempSync(join(tmpdir(), 'corvane-trace-fifo-'));
  });
  after(() => rmSync(work, { recursive: true, force: true }));

  for (const reader of [false, true]) {
    test(reader ? 'with a reader, it is given nothing' : 'with no reader, the window still opens', async () => {
      const fifo = join(work, `trace-${reader ? 'read' : 'unread'}`);
      execFileSync('mkfifo', ['-m', '600', fifo]);
      const fd = reader ? openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK) : null;
      try {
        const app = await launch({ env: { CORVANE_STARTUP_TRACE: fifo }, ready: FIRST_SCREEN });
        await app.quit();
        assert.ok(lstatSync(fifo).isFIFO(), 'the FIFO is left as it was');
        if (fd !== null) {
          let got = 0;
          try {
            got = readSync(fd, Buffer.alloc(64));
          } catch (e) {
            if (e.code !== 'EAGAIN') throw e; // a writer still holds it, with nothing written
          }
          assert.equal(got, 0, 'nothing was written into the FIFO');
        }
      } finally {
        if (fd !== null) closeSync(fd);
      }
    });
  }
});
