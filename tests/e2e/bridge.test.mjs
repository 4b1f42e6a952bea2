// Bridges through the real page: restart_bridge starts the real Corvane.Bridge
// found in the program's resource folder, the probe sees it, the log tail shows
// its output, a second restart replaces the child, and the Bridge outlives the
// launcher. A Bridge left by an earlier run is restarted from the Bridges tab;
// whatever else holds a Bridge port is never stopped and never read as healthy.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readlinkSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { freeBridgePort, isRunning, launch, makeProfile, waitFor } from './harness.mjs';

const ROOT = new URL('../..', import.meta.url).pathname;
const BUILD = process.env.CORVANE_BUILD_DIR || join(ROOT, 'build');
const ARTIFACTS = join(ROOT, 'test-artifacts/e2e');

// The Bridge children of a process (Corvane.Bridge, or the program named).
function bridgeChildren(pid, program = '/Corvane.Bridge') {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid && readlinkSync(`/proc/${name}/exe`).endsWith(program)) out.push(Number(name));
    } catch {
      // gone meanwhile, or a zombie without an executable
    }
  }
  return out;
}

describe('bridges', () => {
  let app;
  let port;
  let survivor;

  before(async () => {
    // The lookup must find the program's own Bridge, not one named by the environment.
    delete process.env.CORVANE_BRIDGE_BIN;
    delete process.env.CORVANE_BRIDGE_ENVIRONMENT;
    port = await freeBridgePort();
    app = await launch();
  });
  after(async () => {
    await app?.quit();
    if (survivor && isRunning(survivor)) {
      process.kill(survivor, 'SIGTERM');
      await waitFor(() => !isRunning(survivor), { message: 'the Bridge to end' });
    }
  });

  test('restart, probe, log tail, replacement, and a Bridge that outlives the launcher', async () => {
    const healthy = { spawned: true, healthy: true, message: `Bridge on :${port} restarted and healthy.` };
    assert.deepEqual(await app.invoke('restart_bridge', { port }), { ok: true, value: healthy });
    const [first] = bridgeChildren(app.pid);
    assert.ok(first, 'the launcher started a Bridge child');

    const probe = await app.invoke('corvane_health_probe', { port });
    assert.equal(probe.ok, true);
    assert.equal(probe.value.reachable, true);
    assert.equal(typeof probe.value.latencyMs, 'number');

    const started = `Corvane.Bridge listening on http://127.0.0.1:${port} (registry mode sidecar, environment Production)`;
    const tail = await app.invoke('tail_bridge_log', { port, lines: 50 });
    assert.equal(tail.ok, true);
    assert.ok(tail.value.includes(started), JSON.stringify(tail.value));
    assert.ok(tail.value.includes('GET /api/health -> 200'), JSON.stringify(tail.value));

    assert.deepEqual(await app.invoke('restart_bridge', { port }), { ok: true, value: healthy });
    const children = bridgeChildren(app.pid);
    assert.equal(children.length, 1);
    const [second] = children;
    assert.notEqual(second, first);
    assert.equal(existsSync(`/proc/${first}`), false, 'the old child was stopped and reaped');

    const both = await app.invoke('tail_bridge_log', { port });
    assert.equal(both.value.filter((l) => l === started).length, 2);
    assert.ok(both.value.includes(`Corvane.Bridge on :${port} stopping (SIGTERM)`), JSON.stringify(both.value));

    const tooLow = await app.invoke('restart_bridge', { port: 4999 });
    assert.deepEqual(tooLow, { ok: false, error: 'Port 4999 is outside the Bridge range 5000-9999.' });

    survivor = second;
    await app.quit();
    app = undefined;
    assert.ok(isRunning(survivor), 'quitting the launcher stops no Bridge');
    const res = await fetch(`http://127.0.0.1:${port}/api/health`);
    assert.equal(res.status, 200);
    assert.equal((await res.json()).success, true);
  });
});

// ---- a Bridge port held by another process, through the Bridges tab ----------------

// The products' Bridge rows of the page catalogue.
const PRODUCT_PORTS = [5100, 5101, 5102, 5103];
const UNHEALTHY = (port) =>
  `Bridge on :${port} was (re)started but has not answered /api/health yet. If a product app already owns this port, quit it and try again.`;

const IN_USE = (port) => `Port ${port} is in use by another program`;
const IN_USE_ANSWER = (port) => `Bridge on :${port} could not start: port ${port} is in use by another program.`;

const canListen = (port, host) =>
  new Promise((res) => {
    const s = createServer();
    s.once('error', () => res(false));
    s.listen(port, host, () => s.close(() => res(true)));
  });

// Product ports that nothing holds on either loopback address.
async function freeProductPorts(count) {
  const out = [];
  for (const port of PRODUCT_PORTS) {
    if (out.length < count && (await canListen(port, '127.0.0.1')) && (await canListen(port, '::1'))) out.push(port);
  }
  assert.equal(out.length, count, `${count} product Bridge ports are free on this machine`);
  return out;
}

// A process of its own, not the launcher's: a server on `host`:`port` that
// answers every request (/api/health too) with 200 and writes down every
// signal it gets instead of ending on it.
// With `page`, it answers as a plain web server does, with a 404 page for any unknown path.
function startForeignServer(host, port, { page = false } = {}) {
  const script = `
    const http = require('node:http');
    const page = process.argv[3] === 'page';
    for (const s of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(s, () => console.log('signal ' + s));
    http.createServer((req, res) => {
      console.log('asked ' + req.url);
      if (page) {
        res.writeHead(404, { 'content-type': 'text/html' });
        res.end('<!DOCTYPE HTML><html><body><h1>Error response</h1><p>Error code: 404</p></body></html>');
        return;
      }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"success":true,"data":{"status":"ok"}}');
    }).listen(Number(process.argv[2]), process.argv[1], () => console.log('listening'));`;
  const child = spawn(process.execPath, ['-e', script, host, String(port), page ? 'page' : 'json'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const server = { child, pid: child.pid, output: '' };
  child.stdout.on('data', (d) => (server.output += d));
  return waitFor(() => server.output.includes('listening') && server, { message: `the server on ${host}:${port}` });
}

// Another user's process (nobody's) running the launcher's own Bridge program on `port`.
function startOtherUsersBridge(port) {
  const child = spawn(join(BUILD, 'bin/Corvane.Bridge'), [], {
    uid: 65534,
    gid: 65534,
    env: { CORVANE_BRIDGE_PORT: String(port) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const bridge = { child, pid: child.pid, output: '' };
  child.stdout.on('data', (d) => (bridge.output += d));
  child.stderr.on('data', (d) => (bridge.output += d));
  return waitFor(() => bridge.output.includes('listening on') && bridge, { message: 'the other user\'s Bridge' });
}

async function stopProcess(pid) {
  if (pid && isRunning(pid)) process.kill(pid, 'SIGKILL');
  if (pid) await waitFor(() => !isRunning(pid), { message: `process ${pid} to end` });
}

async function openBridgesTab(app) {
  await app.navigate('app://localhost/settings?tab=bridges');
  await app.execute(`localStorage.setItem('corvane:launcher:first-visit-seen', '1')`);
  await app.navigate('app://localhost/settings?tab=bridges');
  await waitFor(() => app.execute(`return !!document.querySelector('[data-testid="settings-bridges-tab"]') && !document.querySelector('.ph-modal-layer')`), {
    message: 'the Bridges tab',
  });
}

// The Bridges tab's row of the port, as a user reads it: its label and the message under it.
const ROW = `const row = [...document.querySelectorAll('.bridge-row-block')]
  .find((li) => li.querySelector('.bridge-row-port')?.innerText.trim() === ':' + arguments[0]);`;
function rowState(app, port) {
  return app.execute(`${ROW}
    if (!row) return null;
    return { label: row.querySelector('.bridge-row-label').innerText.trim(), message: row.querySelector('[role="status"]')?.innerText.trim() ?? null,
      button: [...row.querySelectorAll('button')].find((b) => /^Restart/.test(b.getAttribute('aria-label') ?? ''))?.innerText.trim() ?? null };`, port);
}

// Presses Restart on the port's row once the row reads `label`, confirms when
// the page asks (a running Bridge), and gives back the message it then shows.
async function pressRestart(app, port, label) {
  await waitFor(async () => (await rowState(app, port))?.label === label, { message: `:${port} to read ${label}` });
  assert.equal((await rowState(app, port)).message, null, 'pressed once per page load');
  const button = await app.execute(`${ROW}
    return [...row.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Restart');`, port);
  await app.click(button);
  if (label === 'Running') {
    const confirm = await waitFor(() => app.execute(`const d = [...document.querySelectorAll('[role="dialog"][aria-modal="true"]')]
        .find((el) => el.innerText.includes('live engine on :' + arguments[0]));
      return d && [...d.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Restart');`, port), { message: 'the confirmation' });
    await app.click(confirm);
  }
  // The answer is shown under the row, and the button reads Restart again.
  const answered = await waitFor(async () => {
    const row = await rowState(app, port);
    return row?.button === 'Restart' && row.message !== null && row;
  }, { message: `the answer of the restart of :${port}` });
  return answered.message;
}

async function shot(app, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await app.screenshot(join(ARTIFACTS, `bridge-${name}.png`));
}

describe('a Bridge port held by another process', () => {
  let app;
  let profile;
  const ours = new Set();
  const foreign = [];

  before(() => {
    delete process.env.CORVANE_BRIDGE_BIN;
    delete process.env.CORVANE_BRIDGE_ENVIRONMENT;
    profile = makeProfile();
  });
  after(async () => {
    await app?.quit();
    for (const { pid } of foreign) await stopProcess(pid).catch(() => {});
    for (const pid of ours) {
      if (isRunning(pid)) process.kill(pid, 'SIGTERM');
      await waitFor(() => !isRunning(pid), { message: 'the Bridge to end' }).catch(() => stopProcess(pid));
    }
    profile?.remove();
  });

  test('a web server on a product\'s Bridge port is never called running anywhere the user looks, and its Restart says the port is in use', async () => {
    // First, while no Bridge of ours runs: nothing on this machine is a running Bridge.
    app = await launch({ profile });
    const [port] = await freeProductPorts(1);
    // Like a development web server started by hand: every address of both families, a page for every path.
    const server = await startForeignServer('::', port, { page: true });
    foreign.push(server);
    const text = () => app.execute('return document.body.innerText');
    const statusBar = () => app.execute(`return document.querySelector('[data-testid="status-bar"]')?.innerText ?? ''`);

    await app.navigate('app://localhost/');
    await app.execute(`localStorage.setItem('corvane:launcher:first-visit-seen', '1')`);
    await app.navigate('app://localhost/');
    await waitFor(async () => (await statusBar()).includes(IN_USE(port)), { message: 'the status bar to name the port' });
    const bar = await statusBar();
    assert.equal(bar.includes('Bridge online'), false, bar);
    assert.ok(bar.includes('0 running'), bar);
    await shot(app, 'web-server-status-bar');

    await openBridgesTab(app);
    assert.equal(await pressRestart(app, port, IN_USE(port)), IN_USE_ANSWER(port));
    await shot(app, 'web-server-bridges-tab');
    const log = readFileSync(join(profile.env.HOME, '.corvane/logs', `bridge-${port}.log`), 'utf8');
    assert.ok(log.includes('Address already in use'), log);
    assert.ok(isRunning(server.pid), 'the server runs on');
    assert.equal(/signal /.test(server.output), false, server.output);

    // Activity and the assistant settings call no Bridge running either.
    await app.navigate('app://localhost/activity');
    const product = { 5100: 'Sorrin', 5101: 'Brisel', 5102: 'Drume', 5103: 'Kessary' }[port];
    const card = () => app.execute(`return [...document.querySelectorAll('[data-testid="launcher-activity-fleet-item"]')]
      .find((c) => c.dataset.product === arguments[0].toLowerCase())?.innerText ?? ''`, product);
    await waitFor(async () => /offline/i.test(await card()), { message: `${product}'s card to read Offline` });
    assert.equal(/reachable/i.test(await card()), false, await card());
    await waitFor(async () => (await text()).includes('Orvel settings are unavailable') || (await text()).includes("Can't reach the Bridge"), { message: 'the assistant settings to settle' });
    const activity = await text();
    for (const claim of ['is running', 'are running', 'Bridge online']) assert.equal(activity.includes(claim), false, `${claim}: ${activity}`);
    await shot(app, 'web-server-activity');
    await app.quit();
    app = undefined;
    await stopProcess(server.pid);
  });

  test('a Bridge left by an earlier run is restarted from the Bridges tab: the old one is gone, the new one answers', async () => {
    const [port] = await freeProductPorts(1);
    // The suite's profile keeps one log per port: only what this test's Bridges write counts.
    const logFile = join(profile.env.HOME, '.corvane/logs', `bridge-${port}.log`);
    const before = existsSync(logFile) ? statSync(logFile).size : 0;
    app = await launch({ profile });
    await openBridgesTab(app);
    assert.equal(await pressRestart(app, port, 'Not running'), `Bridge on :${port} restarted and healthy.`);
    const [left] = bridgeChildren(app.pid);
    assert.ok(left, 'the first run started a Bridge');
    ours.add(left);
    await app.quit();
    app = undefined;
    assert.ok(isRunning(left), 'the Bridge runs on after the launcher has quit');

    // The next run knows nothing of it, and restarts it all the same.
    app = await launch({ profile });
    await openBridgesTab(app);
    assert.equal(await pressRestart(app, port, 'Running'), `Bridge on :${port} restarted and healthy.`);
    await shot(app, 'earlier-run-restarted');
    assert.equal(isRunning(left), false, 'the earlier run\'s Bridge is gone');
    const [now] = bridgeChildren(app.pid);
    assert.ok(now && now !== left, 'this run started a new Bridge');
    ours.add(now);
    const res = await fetch(`http://127.0.0.1:${port}/api/health`);
    assert.equal(res.status, 200);
    const log = readFileSync(logFile).subarray(before).toString('utf8');
    assert.ok(log.includes(`Corvane.Bridge on :${port} stopping (SIGTERM)`), 'the earlier Bridge was asked to end first');
    assert.equal(log.includes('Address already in use'), false, log);
  });

  test('another user\'s Bridge on the port is refused with the usual text and never signalled', async (t) => {
    if (process.getuid() !== 0) return t.skip('needs root to start a process as another user');
    const [port] = await freeProductPorts(1);
    const theirs = await startOtherUsersBridge(port);
    foreign.push(theirs);
    app ??= await launch({ profile });
    await openBridgesTab(app);
    assert.equal(await pressRestart(app, port, 'Running'), UNHEALTHY(port));
    assert.ok(isRunning(theirs.pid), 'their Bridge runs on');
    assert.equal(theirs.output.includes('stopping'), false, theirs.output);
    assert.deepEqual(bridgeChildren(app.pid).filter((pid) => !ours.has(pid)), [], 'the new child could not listen and ended');
    await stopProcess(theirs.pid);
  });

  test('a server of this user that answers /api/health on the port, or on [::1] beside ours, is never stopped nor our health', async () => {
    await app?.quit();
    // A Bridge program that listens on 127.0.0.1 and never answers.
    app = await launch({
      profile,
      env: { CORVANE_BRIDGE_BIN: join(BUILD, 'bin/corvane-test-bridge'), CORVANE_TEST_BRIDGE_NEVER_ANSWER: '1' },
    });
    const [held, beside] = await freeProductPorts(2);
    const onPort = await startForeignServer('127.0.0.1', held);
    const onV6 = await startForeignServer('::1', beside);
    foreign.push(onPort, onV6);
    await openBridgesTab(app);

    // Its answer is no Bridge's: the row says the port is held, and the restart why it cannot start.
    assert.equal(await pressRestart(app, held, IN_USE(held)), IN_USE_ANSWER(held));
    // The page probes 127.0.0.1 only: the [::1] server leaves the row not running.
    assert.equal(await pressRestart(app, beside, 'Not running'), UNHEALTHY(beside));
    await shot(app, 'foreign-listeners');
    for (const server of [onPort, onV6]) {
      assert.ok(isRunning(server.pid), 'the server runs on');
      assert.equal(/signal /.test(server.output), false, server.output);
    }
    assert.equal(onV6.output.includes('asked'), false, `the health request went to our child's address, not [::1]: ${onV6.output}`);
    // The test Bridge of the [::1] row listens on 127.0.0.1 and runs on, registered.
    const children = bridgeChildren(app.pid, '/corvane-test-bridge');
    assert.equal(children.length, 1, JSON.stringify(children));
    ours.add(children[0]);
  });
});
