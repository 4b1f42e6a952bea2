// The account site's answers are bounded in the real program: a redeem answer
// far over the bound (its error message hundreds of MiB long, with its length
// announced or sent chunked) ends as a short error, the program's memory does
// not grow to hold it, and a long message under the bound reaches the page as
// its start only.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './harness.mjs';
import { STANDIN, startStandin } from './road-standins.mjs';

const ROUTE = '/api/auth/relay/redeem';
const MiB = 1024 * 1024;

// Peak resident memory of a process, in bytes.
const peakMemory = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

let dir;
let site;
let app;
let base;

const control = (path, body) =>
  fetch(`${base}/_standin/${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'corvane-account-bounds-'));
  site = await startStandin('account_site.mjs', [], join(dir, 'site.port'));
  base = `http://127.0.0.1:${site.port}`;
  app = await launch({
    env: {
      CORVANE_ACCOUNT_URL: base,
      CORVANE_OPENER: join(STANDIN, 'recording-opener.sh'),
      CORVANE_OPENER_LOG: join(dir, 'opened'),
    },
  });
});
after(async () => {
  await app?.quit();
  site?.child.kill('SIGTERM');
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// One redeem through complete_relay, after a sign-in was started (the simulated browser only records it).
async function redeem(reply) {
  await control('reset', {});
  await control('reply', { route: ROUTE, ...reply });
  assert.deepEqual(await app.invoke('start_relay', {}), { ok: true, value: null });
  return app.invoke('complete_relay', { token: 'relay-token-1' });
}

test('an oversized redeem answer ends as a short error without the memory to hold it', async () => {
  const envelope = '{"ok":false,"error":{"code":"big","message":"@PAD@"}}';
  const peakBefore = peakMemory(app.pid);
  const cases = [
    { what: 'announced length', reply: { status: 401, body: envelope, pad_bytes: 200 * MiB } },
    { what: 'chunked', reply: { status: 401, body: envelope, pad_bytes: 200 * MiB, chunked: true } },
  ];
  for (const { what, reply } of cases) {
    const answer = await redeem(reply);
    assert.deepEqual(answer, { ok: false, error: 'redeem parse failed: response body too large' }, what);
  }
  // Far less than one copy of the message: the body was never held whole.
  const growth = peakMemory(app.pid) - peakBefore;
  assert.ok(growth < 64 * MiB, `peak memory grew by ${Math.round(growth / MiB)} MiB`);
  // The window goes on answering.
  assert.equal((await app.invoke('plugin:app|version')).ok, true);
});

test("a long message of the site's reaches the page as its start only", async () => {
  const answer = await redeem({ status: 401, body: '{"ok":false,"error":{"code":"long","message":"@PAD@"}}', pad_bytes: 100000 });
  assert.equal(answer.ok, false);
  assert.equal(answer.error, `${'x'.repeat(128)}\u2026`);
});
