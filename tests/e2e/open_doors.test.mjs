// The core's doors as a hostile page, network or local process would try
// them, in the real program: the remote-inspector variables open nothing (the
// automated launch that drives these tests keeps its loopback one), an
// installer or bundle swapped after its check is never started, and the
// largest answers (a 512 MiB manifest, 2,000 log lines of 64 KiB) stay within
// their bounds.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, closeSync, existsSync, mkdirSync, openSync, readFileSync, writeFileSync, writeSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { BINARY, descendants, freePort, isRunning, launch, makeProfile, waitFor } from './harness.mjs';
import { DOWNLOADS_HOST as HOST, startSiteBehindProxy } from './road-standins.mjs';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
// The stand-in's artifact bytes: byte i is i % 251.
function pattern(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = i % 251;
  return b;
}



// Whether anything accepts a connection on the loopback port.
function listening(port) {
  return new Promise((res) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); res(true); });
    socket.once('error', () => res(false));
  });
}

// Runs `cmd` in the page while the bare call channel is called back to back;
// answers the command's outcome and how many heartbeats answered meanwhile.
const WITH_HEARTBEAT = `const [cmd, args, done] = arguments;
  (async () => {
    let settled = false, outcome = null, beats = 0;
    window.__CORVANE__.invoke(cmd, args).then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e) }))
      .then((o) => { settled = true; outcome = o; });
    while (!settled) {
      await window.__CORVANE__.invoke('plugin:app|version');
      beats++;
    }
    done({ outcome, beats });
  })().catch((e) => done({ outcome: { ok: false, error: 'probe: ' + e } }));`;

describe('the core keeps its doors closed', () => {
  let app;
  let work;
  let downloads;
  let site;
  let proxyServer;
  let proxy;
  let inspectorPort;
  const openerLog = () => join(work, 'opened.log');
  const opened = () => (existsSync(openerLog()) ? readFileSync(openerLog(), 'utf8').trim().split('\n').filter(Boolean) : []);

  before(async () => {
    const profile = makeProfile();
    work = profile.base;
    downloads = join(work, 'downloads');
    mkdirSync(downloads, { mode: 0o700 });
    ({ site, proxyServer, proxy } = await startSiteBehindProxy(work));
    // An opener that first swaps the file named in swap-path (the moment after
    // the check), then records what it was given and the digest of its bytes.
    const swapper = join(work, 'swapping-opener.sh');
    writeFileSync(swapper, `#!/bin/sh
target=$(cat "${join(work, 'swap-path')}" 2>/dev/null)
[ -n "$target" ] && printf 'swapped' > "$target"
printf '%s %s\\n' "$1" "$(sha256sum < "$1" | cut -d' ' -f1)" >> "${openerLog()}"
`);
    chmodSync(swapper, 0o755);
    inspectorPort = await freePort();
    app = await launch({
      profile,
      env: {
        SSL_CERT_FILE: join(work, 'certs/ca.pem'),
        TMPDIR: downloads,
        CORVANE_OPENER: swapper,
        WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
        HTTPS_PROXY: '', https_proxy: '', HTTP_PROXY: '', http_proxy: '', ALL_PROXY: '', all_proxy: '',
      },
    });
    app.ownsProfile = true;
    await app.setTimeouts({ script: 300_000 });
  });
  after(async () => {
    await app?.quit();
    site?.child.kill('SIGTERM');
    proxyServer?.child.kill('SIGTERM');
  });
  beforeEach(() => {
    writeFileSync(openerLog(), '');
    writeFileSync(join(work, 'swap-path'), '');
  });

  test('the remote-inspector variables open no inspector, under automation or in a normal start', async () => {
    assert.equal(await listening(inspectorPort), false, 'the inspector of the automated launch');

    // Under --automation an inspector address off the loopback host (here every
    // interface) is cleared with a line on standard error; the start goes on.
    {
      const profile = makeProfile();
      const port = await freePort();
      const child = spawn(BINARY, ['--automation'], {
        env: { ...process.env, ...profile.env, WEBKIT_INSPECTOR_SERVER: `0.0.0.0:${port}` },
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      let stderr = '';
      child.stderr.on('data', (d) => (stderr += d));
      try {
        await waitFor(() => descendants(child.pid).some((p) => p.comm.startsWith('WebKitWebProces')), { message: 'the web process' });
        assert.equal(await listening(port), false, 'an inspector on every interface');
        assert.match(stderr, /^WEBKIT_INSPECTOR_SERVER cleared: not an address on the loopback host$/m);
      } finally {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await ended;
        profile.remove();
      }
    }

    // A normal start, with both variables: once its web view has a web process, nothing listens.
    const profile = makeProfile();
    const [server, http] = [await freePort(), await freePort()];
    const child = spawn(BINARY, [], {
      env: { ...process.env, ...profile.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${server}`, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${http}` },
      stdio: 'ignore',
    });
    try {
      await waitFor(() => descendants(child.pid).some((p) => p.comm.startsWith('WebKitWebProces')), { message: 'the web process' });
      assert.equal(await listening(server), false, 'WEBKIT_INSPECTOR_SERVER');
      assert.equal(await listening(http), false, 'WEBKIT_INSPECTOR_HTTP_SERVER');
    } finally {
      const ended = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
      child.kill('SIGTERM');
      assert.deepEqual(await ended, { code: 0, signal: null }, 'SIGTERM quits in order');
      profile.remove();
    }
  });

  test('a side-loaded bundle swapped after its check is never started', async () => {
    const bundle = join(work, 'Side Bundle.pkg');
    const bytes = pattern(300000);
    writeFileSync(bundle, bytes);
    writeFileSync(join(work, 'swap-path'), bundle);
    const r = await app.invoke('sideload_import', { bundlePath: bundle, expectedSha256: sha256(bytes) });
    assert.deepEqual(r, { ok: true, value: { path: bundle, sha256: sha256(bytes), sizeBytes: bytes.length } });
    assert.equal(readFileSync(bundle, 'utf8'), 'swapped');
    const [line] = opened();
    const [copy, digest] = [line.slice(0, line.lastIndexOf(' ')), line.slice(line.lastIndexOf(' ') + 1)];
    assert.equal(digest, sha256(bytes), 'the opener got the checked bytes');
    assert.ok(copy.endsWith('/Side Bundle.pkg') && copy !== bundle, copy);
  });

  test('an installer swapped after its check is never started', async () => {
    const size = 200000;
    const r = await app.invoke('download_artifact', { url: `https://${HOST}/bytes/${size}`, expectedSize: size, filename: 'Swap.pkg', proxy });
    assert.equal(r.ok, true, r.error);
    writeFileSync(join(work, 'swap-path'), r.value);
    assert.deepEqual(await app.invoke('run_installer', { path: r.value, expectedSha256: sha256(pattern(size)) }), { ok: true, value: null });
    assert.equal(readFileSync(r.value, 'utf8'), 'swapped');
    const [line] = opened();
    assert.ok(line.endsWith(` ${sha256(pattern(size))}`), line);
    assert.ok(line.startsWith(`${downloads}/.corvane-verified/`), line);
  });

  test('a 512 MiB manifest fails at the 1 MiB bound, announced or not', async () => {
    for (const length of ['', '?length=none']) {
      const url = `https://${HOST}/bytes/${512 * 1024 * 1024}${length}`;
      const { outcome } = await app.executeAsync(WITH_HEARTBEAT, 'fetch_text', { url, proxy });
      assert.deepEqual(outcome, { ok: false, error: 'response body too large' }, url);
    }
    const whole = await app.invoke('fetch_text', { url: `https://${HOST}/bytes/${1024 * 1024}`, proxy });
    assert.equal(whole.ok, true, whole.error);
  });

  test('2,000 log lines of 64 KiB come back as the newest lines within the reply bound', async () => {
    const logs = join(app.profile.env.HOME, '.corvane', 'logs');
    mkdirSync(logs, { recursive: true });
    const fd = openSync(join(logs, 'bridge-6789.log'), 'w');
    for (let i = 0; i < 2000; i++) writeSync(fd, `${i} `.padEnd(64 * 1024, i % 2 ? 'x' : '"') + '\n');
    closeSync(fd);
    for (const lines of [2000, undefined]) {
      const { outcome } = await app.executeAsync(WITH_HEARTBEAT, 'tail_bridge_log', lines === undefined ? { port: 6789 } : { port: 6789, lines });
      assert.equal(outcome.ok, true, outcome.error);
      assert.ok(JSON.stringify(outcome.value).length <= 512 * 1024, `${JSON.stringify(outcome.value).length} bytes`);
      assert.ok(outcome.value.at(-1).startsWith('1999 '));
      assert.ok(outcome.value.length > 1);
    }
    assert.ok(isRunning(app.pid));
  });
});
