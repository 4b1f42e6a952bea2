// The start-up trace the start-up bench reads (CORVANE_STARTUP_TRACE): the
// real program writes its steps in the order they happen, and the first
// screen asks for each of its files once (a preloaded font or image is kept
// for the page, not fetched and decoded a second time) and names the
// program's version without asking for it.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './harness.mjs';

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
