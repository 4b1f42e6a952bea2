// The core's doors as a hostile page, network or local process would try
// them, in the real program: the remote-inspector variables open nothing (the
// automated launch that drives these tests keeps its loopback one), an
// installer or bundle swapped after its check is never started, the largest
// answers (a 512 MiB manifest, 2,000 log lines of 64 KiB, a body of control
// bytes) and page messages stay within their bounds while the main loop keeps
// answering, the call channel and its key are out of page scripts' reach, a
// byte that is not UTF-8 from a peer ends only its command, the diagnostics
// file never writes through another user's link, and a Bridge port that
// another process holds never reads as healthy.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, closeSync, existsSync, lchownSync, lstatSync, mkdirSync, openSync, readFileSync, symlinkSync, writeFileSync, writeSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { BINARY, descendants, freePort, isRunning, launch, makeProfile, waitFor } from './harness.mjs';
import { DOWNLOADS_HOST as HOST, ROOT_DOMAIN, startSiteBehindProxy } from './road-standins.mjs';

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

// A server on 127.0.0.1 of a free port of the Bridge range, outside the
// catalogue's fixed ones, that answers /api/health as a Bridge would.
async function squatBridgePort() {
  for (let port = 6000 + (process.pid % 2000); ; port = 6000 + ((port - 5999) % 3000)) {
    const server = createServer((req, res) => res.writeHead(req.url === '/api/health' ? 200 : 404).end('{}'));
    const bound = await new Promise((res) => {
      server.once('error', () => res(false));
      server.listen(port, '127.0.0.1', () => res(true));
    });
    if (bound) return { port, server };
  }
}

// Runs `cmd` in the page (its arguments made in the page by `makeArgs` from
// the passed `spec`) while the bare call channel is called back to back;
// answers the command's outcome, how many heartbeats were answered while the
// command was still under way (`during`: none when the command held the main
// loop from its start to its answer), and how many in all, the one in flight
// at the answer included (`beats`: none when the loop stopped answering).
const heartbeat = (makeArgs) => `const [cmd, spec, done] = arguments;
  (async () => {
    const args = ${makeArgs};
    // A text of megabytes comes back as its start and length, so that a failure reads.
    const brief = (v) => (typeof v === 'string' && v.length > 4096 ? v.slice(0, 200) + '… (' + v.length + ' characters)' : v);
    let settled = false, outcome = null, during = 0, beats = 0;
    window.__CORVANE__.invoke(cmd, args).then((v) => ({ ok: true, value: brief(v) }), (e) => ({ ok: false, error: brief(String(e)) }))
      .then((o) => { settled = true; outcome = o; });
    while (!settled) {
      await window.__CORVANE__.invoke('plugin:app|version');
      beats++;
      if (!settled) during++;
    }
    done({ outcome, during, beats });
  })().catch((e) => done({ outcome: { ok: false, error: 'probe: ' + e } }));`;
const WITH_HEARTBEAT = heartbeat('spec');
// The same with the argument object { url: <spec.length characters> } (never carried through the driver).
const WITH_HEARTBEAT_LONG_URL = heartbeat("({ url: 'x'.repeat(spec.length) })");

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

  test('the diagnostics file replaces another user\'s link in a shared folder, never its target', async (t) => {
    const shared = join(work, 'shared');
    mkdirSync(shared);
    chmodSync(shared, 0o1777);
    const mine = join(work, 'mine.json');
    writeFileSync(mine, 'my own file');
    const planted = join(shared, 'diagnostics.json');
    symlinkSync(mine, planted);
    try {
      lchownSync(planted, 65534, 65534);
    } catch (e) {
      return t.skip(`cannot give the link to another user: ${e.code}`);
    }
    const r = await app.invoke('export_diagnostics', { payloadJson: '{}', path: planted });
    assert.equal(readFileSync(mine, 'utf8'), 'my own file', 'the link\'s target is untouched');
    // Root may replace the link in a sticky folder; another user would be refused.
    assert.deepEqual(r, { ok: true, value: planted });
    assert.ok(lstatSync(planted).isFile(), 'the name holds the diagnostics file itself');
    assert.equal(readFileSync(planted, 'utf8'), '{\n  "appVersion": "0.2.0-beta.1",\n  "diagnostics": {}\n}');
  });

  test('a Bridge port held by a server that is no Bridge gives the in-use message', async () => {
    const { port, server } = await squatBridgePort();
    try {
      const r = await app.invoke('restart_bridge', { port });
      assert.deepEqual(r, {
        ok: true,
        value: {
          spawned: true,
          healthy: false,
          message: `Bridge on :${port} could not start: port ${port} is in use by another program.`,
        },
      });
      const log = readFileSync(join(app.profile.env.HOME, '.corvane', 'logs', `bridge-${port}.log`), 'utf8');
      assert.match(log, /cannot listen on 127\.0\.0\.1:\d+: Address already in use/, log);
    } finally {
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    }
  });

  test('a 512 MiB manifest fails at the 1 MiB bound, announced or not', async () => {
    for (const length of ['', '?length=none']) {
      const url = `https://${HOST}/bytes/${512 * 1024 * 1024}${length}`;
      const { outcome, during } = await app.executeAsync(WITH_HEARTBEAT, 'fetch_text', { url, proxy });
      assert.deepEqual(outcome, { ok: false, error: 'response body too large' }, url);
      assert.ok(during > 0, `the main loop answered no heartbeat during ${url}`);
    }
    const whole = await app.invoke('fetch_text', { url: `https://${HOST}/bytes/${1024 * 1024}?fill=78`, proxy });
    assert.equal(whole.ok, true, whole.error);
    assert.equal(whole.value.length, 1024 * 1024);
  });

  test('2,000 log lines of 64 KiB come back as the newest lines within the reply bound', async () => {
    const logs = join(app.profile.env.HOME, '.corvane', 'logs');
    mkdirSync(logs, { recursive: true });
    const fd = openSync(join(logs, 'bridge-6789.log'), 'w');
    for (let i = 0; i < 2000; i++) writeSync(fd, `${i} `.padEnd(64 * 1024, i % 2 ? 'x' : '"') + '\n');
    closeSync(fd);
    for (const lines of [2000, undefined]) {
      const { outcome, during } = await app.executeAsync(WITH_HEARTBEAT, 'tail_bridge_log', lines === undefined ? { port: 6789 } : { port: 6789, lines });
      assert.equal(outcome.ok, true, outcome.error);
      assert.ok(during > 0, 'the main loop answered no heartbeat while the log was read');
      assert.ok(JSON.stringify(outcome.value).length <= 512 * 1024, `${JSON.stringify(outcome.value).length} bytes`);
      assert.ok(outcome.value.at(-1).startsWith('1999 '));
      assert.ok(outcome.value.length > 1);
    }
    assert.ok(isRunning(app.pid));
  });

  test('a Location with a byte that is not UTF-8 is a failure of its command, and the program goes on', async () => {
    // The downloads site redirects to https://evil.example/ and the byte 0xFF.
    const url = `https://${HOST}/raw/redirect?to=https://evil.example/%FF`;
    assert.deepEqual(await app.invoke('fetch_text', { url, proxy }),
      { ok: false, error: 'error following redirect for url (https://evil.example/%FF)' });
    // The download follows it (another https host), and the proxy's tunnel meets a certificate for another name.
    assert.deepEqual(await app.invoke('download_artifact', { url, expectedSize: 1, filename: 'Evil.pkg', proxy }),
      { ok: false, error: 'network: could not reach the download server: error sending request for url (https://evil.example/%FF)' });
    assert.ok(isRunning(app.pid));
    assert.equal((await app.invoke('plugin:app|version')).ok, true);
    assert.deepEqual(await app.invoke('fetch_text', { url: `https://${HOST}/bytes/3?fill=61`, proxy }), { ok: true, value: 'aaa' });
  });

  test('a body of control bytes just under the bound is refused whole, and the main loop keeps answering', async () => {
    // Each control byte is six bytes of the reply's JSON: 6 MiB to send and decode.
    const url = `https://${HOST}/bytes/${1024 * 1024 - 1}?fill=01`;
    const { outcome, during } = await app.executeAsync(WITH_HEARTBEAT, 'fetch_text', { url, proxy });
    assert.deepEqual(outcome, { ok: false, error: 'response body too large' });
    assert.ok(during > 0, 'the main loop answered no heartbeat during the fetch');
    assert.ok(isRunning(app.pid));
  });

  test('a page script reaches neither the call channel nor its key, in the top frame or a frame of our own origin', async () => {
    const seen = await app.executeAsync(`const done = arguments[0];
      (async () => {
        // What a hostile script can hook of a call: every object serialised as
        // JSON, the texts and events that pass the page's own prototypes, the
        // window's messages. Kept: what names the calls or their answers.
        const envelopes = [], messages = [], texts = [], undo = [];
        const marks = ['plugin:app|version', '0.2.0-beta', 'no_such_command'], cut = String.prototype.slice;
        const keep = (v) => { if (typeof v === 'string' && marks.some((m) => v.includes(m))) texts.push(cut.call(v, 0, 80)); };
        Object.defineProperty(Object.prototype, 'toJSON', {
          configurable: true,
          value() { if (Object.hasOwn(this, 'cmd')) envelopes.push(Object.keys(this)); return this; },
        });
        undo.push(() => delete Object.prototype.toJSON);
        const hook = (target, name, wrap) => {
          const d = Object.getOwnPropertyDescriptor(target, name);
          Object.defineProperty(target, name, wrap(d));
          undo.push(() => Object.defineProperty(target, name, d));
        };
        for (const name of ['indexOf', 'slice', 'substring', 'concat']) {
          hook(String.prototype, name, (d) => ({ ...d, value(...a) { keep(String(this)); return d.value.apply(this, a); } }));
        }
        hook(JSON, 'parse', (d) => ({ ...d, value(...a) { keep(a[0]); return d.value.apply(this, a); } }));
        hook(CustomEvent.prototype, 'detail', (d) => ({ ...d, get() { const v = d.get.call(this); keep(v); return v; } }));
        hook(EventTarget.prototype, 'dispatchEvent', (d) => ({ ...d, value(e) { keep(e.detail); return d.value.call(this, e); } }));
        const onMessage = (e) => messages.push(String(e.data).slice(0, 80));
        window.addEventListener('message', onMessage, true);
        let version, failure;
        try {
          version = await window.__CORVANE__.invoke('plugin:app|version');
          failure = await window.__CORVANE__.invoke('no_such_command').catch((e) => e);
        } finally {
          undo.reverse().forEach((f) => f());
          window.removeEventListener('message', onMessage, true);
        }
        // The meeting of the page API and the channel script, replayed: nobody takes the offer.
        const taken = !document.dispatchEvent(new MouseEvent('corvane-channel-connect', { relatedTarget: new EventTarget(), cancelable: true }));
        const frame = document.createElement('iframe');
        frame.src = '/frame-test';
        await new Promise((r) => { frame.onload = r; document.body.appendChild(frame); });
        const w = frame.contentWindow;
        done({
          top: typeof window.webkit?.messageHandlers?.corvane,
          frame: typeof w.webkit?.messageHandlers?.corvane,
          frameApi: w.__CORVANE_INTERNALS__ !== undefined || w.__CORVANE__ !== undefined,
          envelopes, messages, texts, version, failure, taken,
        });
        frame.remove();
      })().catch((e) => done({ error: String(e) }));`);
    assert.deepEqual(seen, {
      top: 'undefined',
      frame: 'undefined',
      frameApi: false,
      envelopes: [['cmd', 'args'], ['cmd', 'args']],
      messages: [],
      texts: [],
      version: '0.2.0-beta.1',
      failure: 'Command no_such_command not found',
      taken: false,
    });
  });

  test('a page message over the bound is refused before it is read; one within it is answered with a short quote', async () => {
    // The channel script refuses the message in the web process, before it is
    // sent: its answer may come before that of the heartbeat sent behind it,
    // so the heartbeat must come back, not necessarily first.
    const huge = await app.executeAsync(WITH_HEARTBEAT_LONG_URL, 'fetch_text', { length: 64 * 1024 * 1024 });
    assert.deepEqual(huge.outcome, { ok: false, error: 'call refused: call message too large' });
    assert.ok(huge.beats > 0, 'the main loop answered no heartbeat after the message');
    // The largest message that is read: its refusal quotes the start of the address only.
    const within = await app.executeAsync(WITH_HEARTBEAT_LONG_URL, 'fetch_text', { length: 1024 * 1024 - 200 });
    assert.deepEqual(within.outcome, { ok: false, error: `refused: \`${'x'.repeat(128)}\u2026\` is not a ${ROOT_DOMAIN} host` });
    assert.ok(within.beats > 0, 'the main loop answered no heartbeat after the message');
    assert.equal((await app.invoke('plugin:app|version')).ok, true);
  });

  test('a burst of long page messages is read whole and answered in the order of the calls', async () => {
    // Long messages of three-byte characters, each read apart from the main
    // loop's other work, between short calls that must not overtake them.
    const seen = await app.executeAsync(`const done = arguments[0];
      (async () => {
        const invoke = window.__CORVANE__.invoke;
        const url = '\u20ac'.repeat(1024 * 1024 - 200);
        const pad = '\u20ac'.repeat(200 * 1024);
        const order = [];
        const note = (what) => (v) => order.push(what + ' ' + v);
        const calls = [invoke('fetch_text', { url }).then(() => 'answered', (e) => String(e))];
        for (let i = 0; i < 3; i++) {
          calls.push(invoke('plugin:app|version', { pad }).then(note('long ' + i)));
          calls.push(invoke('plugin:app|name').then(note('short ' + i)));
        }
        calls.push(invoke('plugin:app|version', pad).then(() => 'answered', (e) => String(e)));
        const [fetched, ...rest] = await Promise.all(calls);
        done({ fetched, refused: rest.pop(), order });
      })().catch((e) => done({ error: String(e) }));`);
    const name = (await app.invoke('plugin:app|name')).value;
    assert.deepEqual(seen, {
      fetched: `refused: \`${'\u20ac'.repeat(42)}\u2026\` is not a ${ROOT_DOMAIN} host`,
      refused: 'invalid args `args` for command `plugin:app|version`: expected an argument object',
      order: [0, 1, 2].flatMap((i) => [`long ${i} 0.2.0-beta.1`, `short ${i} ${name}`]),
    });
  });
});
