// What crosses the boundary between the core and the page, through the real
// program: results and event payloads keep the member order their records
// declare, and the window keeps answering page calls while a long file check
// runs off its main thread.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, existsSync, ftruncateSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { BINARY, launch, waitFor } from './harness.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const STANDIN = join(ROOT, 'tools/standin');

async function startStandin(script, dir) {
  const portFile = join(dir, `${script}.port`);
  const child = spawn(process.execPath, [join(STANDIN, script), '--port-file', portFile], { stdio: 'ignore' });
  const port = await waitFor(() => existsSync(portFile) && Number(readFileSync(portFile, 'utf8')), {
    message: `${script} to listen`,
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    config: (values) =>
      fetch(`${base}/_standin/config`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(values) }),
    stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once('exit', r), child.kill('SIGTERM')))),
  };
}

// A loopback port with nothing listening on it.
function closedPort() {
  return new Promise((res) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

describe('the page boundary', () => {
  let dir;
  let site;
  let service;
  let app;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-boundary-'));
    site = await startStandin('account_site.mjs', dir);
    service = await startStandin('auth_service.mjs', dir);
    await site.config({ supabase_url: service.base, publishable_key: 'e2e-key', token: 'relay-token-1' });
    app = await launch({
      env: {
        CORVANE_ACCOUNT_URL: site.base,
        CORVANE_OPENER: join(STANDIN, 'browser-opener.sh'),
        CORVANE_BROWSER_LAUNCH: BINARY,
        CORVANE_BROWSER_LOG: join(dir, 'callbacks.log'),
      },
    });
  });
  after(async () => {
    await app?.quit();
    await site?.stop();
    await service?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('results and event payloads reach the page with their members in declared order', async () => {
    // Event payloads are parsed by the page with the global JSON.parse: keep every text it is given.
    assert.equal(
      await app.execute(`
        window.__texts = [];
        const parse = JSON.parse;
        JSON.parse = function (text, reviver) { window.__texts.push(String(text)); return parse.call(JSON, text, reviver); };
        return window.__CORVANE__.listen('cloud-auth-changed', () => {}).then(() => true);`),
      true,
    );
    // The simulated browser follows the relay page; its callback reaches the program as a second launch.
    assert.deepEqual(await app.invoke('start_relay', { redirectAfter: null }), { ok: true, value: null });
    const connected = await waitFor(
      async () => (await app.execute('return window.__texts')).find((t) => t.includes('"Connected"')),
      { message: 'the "cloud-auth-changed" payload' },
    );
    assert.match(connected, /^\{"type":"Connected","email":"ada@example\.com","provider":"relay","expires_at":\d+\}$/);

    // A result's text, as the page holds it: JSON.stringify writes members in the order they arrived.
    const resultText = (cmd, args) =>
      app.executeAsync(
        `const [cmd, args, done] = arguments;
         window.__CORVANE__.invoke(cmd, args).then((v) => done(JSON.stringify(v)), (e) => done('error: ' + e));`,
        cmd,
        args,
      );
    const session = await waitFor(async () => {
      const text = await resultText('get_session', {});
      return text !== 'null' && text;
    }, { message: 'the session after the callback' });
    assert.match(
      session,
      /^\{"access_token":"[^"]+","expires_at":\d+,"user":\{"id":"user-1","email":"ada@example\.com","email_verified":true,"created_at":"[^"]*"\}\}$/,
    );
    const probe = await resultText('corvane_health_probe', { port: await closedPort() });
    assert.match(probe, /^\{"reachable":false,"latencyMs":\d+,"listener":"none"\}$/);
  });

  test('the window answers page calls while a large file is checked', async () => {
    // A sparse file reads as zeros at memory speed, yet hashing it takes far longer than a round trip.
    const file = join(dir, 'large.bin');
    const fd = openSync(file, 'w');
    ftruncateSync(fd, 2 * 1024 * 1024 * 1024);
    closeSync(fd);
    const order = await app.executeAsync(
      `const [path, done] = arguments;
       const order = [];
       const check = window.__CORVANE__.invoke('verify_checksum', { path, expectedSha256: '0'.repeat(64) })
         .then(() => order.push('checksum'), (e) => order.push('checksum: ' + e));
       window.__CORVANE__.invoke('plugin:app|version').then(() => order.push('version'));
       window.__CORVANE__.invoke('tail_bridge_log', { port: 5100, lines: 1 }).then(() => order.push('log'), () => order.push('log'));
       check.then(() => done(order));`,
      file,
    );
    assert.deepEqual(order.slice(0, 2).sort(), ['log', 'version']);
    assert.equal(order[2], 'checksum: checksum-mismatch: this download failed its integrity check and was not installed');
    rmSync(file, { force: true });
  });
});
