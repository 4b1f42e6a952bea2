// The settings page in the real program: launch at login writes and removes the
// real XDG autostart file; two products' Bridges are restarted at once from the
// Bridges tab and a real log is read; the proxy form refuses what cannot work; a
// bundle is side-loaded and diagnostics exported through the real GTK file
// chooser, driven with xdotool as a user would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { answerSaveDialog, cancelDialog, chooseInOpenDialog, xdotool } from './file-chooser.mjs';
import { fillField, isRunning, launch, makeProfile, waitFor } from './harness.mjs';

const ROOT = new URL('../..', import.meta.url).pathname;
const ARTIFACTS = join(ROOT, 'test-artifacts/e2e');
const RDNS_PREFIX = process.env.CORVANE_TEST_RDNS_PREFIX || 'com.corvane.ai.';

// ---- the page, through the DOM ------------------------------------------------

const byTestId = (id) => `document.querySelector('[data-testid="${id}"]')`;

// The first-visit welcome belongs to the onboarding's tests: marked as seen here.
async function openSettings(app, tab) {
  const origin = 'app://localhost';
  await app.navigate(`${origin}/settings?tab=${tab}`);
  await app.execute(`localStorage.setItem('corvane:launcher:first-visit-seen', '1')`);
  await app.navigate(`${origin}/settings?tab=${tab}`);
  await waitFor(() => app.execute(`return !!${byTestId(`settings-${tab}-tab`)} && !document.querySelector('.ph-modal-layer')`), {
    message: `the settings page on ${tab}`,
  });
}

async function openTab(app, id) {
  await app.execute(`document.getElementById('settings-tab-${id}').click()`);
  await waitFor(() => app.execute(`return !!${byTestId(`settings-${id}-tab`)}`), { message: `the ${id} tab` });
}
function click(app, id) {
  return app.execute(`const el = ${byTestId(id)}; if (!el) throw new Error('no ${id}'); el.click();`);
}
function text(app, id) {
  return app.execute(`const el = ${byTestId(id)}; return el ? el.innerText : null;`);
}
function attr(app, id, name) {
  return app.execute(`const el = ${byTestId(id)}; return el ? el.getAttribute(arguments[0]) : null;`, name);
}
function fill(app, id, value) {
  return fillField(app, byTestId(id), value);
}
async function shot(app, name) {
  execFileSync('mkdir', ['-p', ARTIFACTS]);
  await app.screenshot(join(ARTIFACTS, `settings-${name}.png`));
}

// ---- Bridges ---------------------------------------------------------------------

const PRODUCT_PORTS = [
  ['kessary', 5103],
  ['sorrin', 5100],
  ['brisel', 5101],
  ['drume', 5102],
];

const portIsFree = (port) =>
  new Promise((res) => {
    const s = createServer();
    s.once('error', () => res(false));
    s.listen(port, '127.0.0.1', () => s.close(() => res(true)));
  });

function bridgeChildren(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid && readlinkSync(`/proc/${name}/exe`).endsWith('/Corvane.Bridge')) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

describe('settings in the real program', () => {
  let app;
  let profile;
  let dir;
  let openerLog;
  const bridges = new Set();
  // The rows restarted by the Bridges test, whose Bridges run from then on.
  const restarted = [];
  // While this file exists the desktop's opener fails, as it does for a file it cannot open.
  let openerFails;

  before(async () => {
    delete process.env.CORVANE_BRIDGE_BIN;
    dir = mkdtempSync(join(tmpdir(), 'corvane-settings-'));
    openerLog = join(dir, 'opener.log');
    openerFails = join(dir, 'opener-fails');
    const opener = join(dir, 'opener.sh');
    writeFileSync(opener, `#!/bin/sh\n"${join(ROOT, 'tools/standin/recording-opener.sh')}" "$@"\nif [ -e "${openerFails}" ]; then echo "no application can open this file" >&2; exit 4; fi\n`, { mode: 0o755 });
    profile = makeProfile();
    app = await launch({
      profile,
      env: { CORVANE_OPENER: opener, CORVANE_OPENER_LOG: openerLog },
    });
    await openSettings(app, 'account');
  });
  after(async () => {
    await app?.quit();
    for (const pid of bridges) if (isRunning(pid)) process.kill(pid, 'SIGTERM');
    await waitFor(() => [...bridges].every((pid) => !isRunning(pid)), { message: 'the Bridges to end' }).catch(() => {
      for (const pid of bridges) if (isRunning(pid)) process.kill(pid, 'SIGKILL');
    });
    profile?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('launch at login writes and removes the autostart file', async () => {
    await openTab(app, 'general');
    const folder = join(profile.env.XDG_CONFIG_HOME, 'autostart');
    const entries = () => (existsSync(folder) ? readdirSync(folder).filter((n) => n.endsWith('.desktop')) : []);
    const state = () => app.execute(`return document.getElementById('toggle-launch-corvane-on-login').getAttribute('aria-checked')`);
    assert.deepEqual(entries(), []);
    assert.equal(await state(), 'false');

    await app.execute(`document.getElementById('toggle-launch-corvane-on-login').click()`);
    const [file] = await waitFor(() => entries().length === 1 && entries(), { message: 'the autostart file' });
    assert.match(file, /\.launcher\.desktop$/);
    const desktop = readFileSync(join(folder, file), 'utf8');
    assert.match(desktop, /^\[Desktop Entry\]/m);
    assert.match(desktop, /^Exec=.*corvane-launcher/m);
    assert.equal(await state(), 'true');
    await shot(app, 'general');

    // A fresh mount reads the plug-in again.
    await openTab(app, 'account');
    await openTab(app, 'general');
    await waitFor(async () => (await state()) === 'true', { message: 'the switch read back on' });

    await app.execute(`document.getElementById('toggle-launch-corvane-on-login').click()`);
    await waitFor(() => entries().length === 0, { message: 'the autostart file to go' });
    assert.equal(await state(), 'false');
  });

  test('an installed product is listed without an Uninstall that would refuse; the command keeps its refusal for callers', async () => {
    // Installed, as the desktop knows it: a desktop entry named by the bundle id.
    const apps = join(profile.env.XDG_DATA_HOME, 'applications');
    execFileSync('mkdir', ['-p', apps]);
    writeFileSync(join(apps, `${RDNS_PREFIX}brisel.desktop`), '[Desktop Entry]\nType=Application\nName=Brisel\nExec=true\n');
    // The tab checks the installations when it is shown.
    await openTab(app, 'account');
    await openTab(app, 'general');
    await waitFor(async () => (await text(app, 'installed-products'))?.includes('Brisel'), { message: 'Brisel listed as installed' });
    assert.equal(await text(app, 'uninstall-brisel'), null, 'no Uninstall is offered');
    assert.match(await text(app, 'uninstall-note'), /^The launcher does not remove products on this system\. To uninstall one, use the system's own tools/);
    await shot(app, 'installed-products');
    assert.deepEqual(await app.invoke('run_uninstaller', { bundleId: `${RDNS_PREFIX}brisel` }), {
      ok: false,
      error: 'permission: in-launcher uninstall is only supported on Windows',
    });
  });

  test('two products\' Bridges restarted at once from the Bridges tab run, each row says so, and a log is shown', async () => {
    const chosen = [];
    for (const [key, port] of PRODUCT_PORTS) {
      if (chosen.length < 2 && (await portIsFree(port))) chosen.push({ key, port });
    }
    assert.equal(chosen.length, 2, 'two product Bridge ports are free on this machine');
    await openTab(app, 'bridges');
    for (const { key } of chosen) {
      await waitFor(async () => (await attr(app, `bridge-row-${key}`, 'data-health')) === 'unreachable', { message: `${key} reads not running` });
    }

    // Not running: no confirmation. Both restart at the same time, each with its own marker.
    for (const { key } of chosen) await click(app, `bridge-restart-${key}`);
    // Each row's label and message read in one go, so a restart answering between two reads cannot split them.
    const rows = await app.execute(`return arguments[0].map((key) => ({
        label: document.querySelector('[data-testid="bridge-restart-' + key + '"]').innerText.trim(),
        answered: !!document.querySelector('[data-testid="bridge-message-' + key + '"]'),
      }))`, chosen.map(({ key }) => key));
    // A restart that has already answered reads Restart again; the others still read Restarting….
    chosen.forEach(({ key }, i) => assert.equal(rows[i].label, rows[i].answered ? 'Restart' : 'Restarting…', key));
    await shot(app, 'bridges-restarting');
    for (const { key, port } of chosen) {
      await waitFor(async () => (await text(app, `bridge-message-${key}`)) !== null, { message: `the restart message of ${key}` });
      assert.equal(await text(app, `bridge-message-${key}`), `Bridge on :${port} restarted and healthy.`);
      // The row reads what the restart answered at once, not after the next poll.
      assert.equal(await attr(app, `bridge-row-${key}`, 'data-health'), 'healthy');
      assert.match(await text(app, `bridge-row-${key}`), /Running/);
      assert.equal((await text(app, `bridge-restart-${key}`)).trim(), 'Restart');
    }
    for (const pid of bridgeChildren(app.pid)) bridges.add(pid);
    assert.equal(bridges.size, 2, 'one Bridge child per restarted row');
    await shot(app, 'bridges');

    const { key, port } = chosen[0];
    await click(app, `bridge-logs-${key}`);
    await waitFor(() => app.execute(`return !!${byTestId('bridge-log-tail')} && !${byTestId('log-empty')} && !document.querySelector('.log-tail .log-placeholder')`), {
      message: 'the log lines',
    });
    const shown = await text(app, 'bridge-log-tail');
    assert.ok(shown.includes(`Corvane.Bridge listening on http://127.0.0.1:${port}`), shown);
    const file = join(profile.env.HOME, '.corvane/logs', `bridge-${port}.log`);
    const onDisk = readFileSync(file, 'utf8').split('\n').filter((l, i, all) => l !== '' || i < all.length - 1);
    // The health poller's probes add "GET /api/health" lines while the test reads: the count is of the
    // lines there when the tail was read, each of them shown.
    const count = Number((await text(app, 'log-count')).match(/ · (\d+)$/)?.[1]);
    assert.ok(count >= 1 && count <= Math.min(onDisk.length, 200), `${count} of ${onDisk.length}`);
    for (const line of onDisk.slice(0, count)) assert.ok(shown.includes(line), line);
    await shot(app, 'bridges-log');

    // Running now: the restart asks first, and replaces that row's Bridge only.
    const before = new Set(bridgeChildren(app.pid));
    await click(app, `bridge-restart-${key}`);
    await waitFor(() => text(app, 'restart-confirm'), { message: 'the confirmation' });
    await click(app, 'restart-confirm');
    await waitFor(async () => (await attr(app, `bridge-restart-${key}`, 'aria-disabled')) === null && bridgeChildren(app.pid).length === 2
      && bridgeChildren(app.pid).some((pid) => !before.has(pid)), { message: 'the new Bridge' });
    for (const pid of bridgeChildren(app.pid)) bridges.add(pid);
    assert.equal(await text(app, `bridge-message-${key}`), `Bridge on :${port} restarted and healthy.`);
    restarted.push(...chosen);
  });

  test('the proxy form refuses a host with a port or a URL delimiter, and a port past 65535, saying why', async () => {
    await openTab(app, 'enterprise');
    const stored = () => app.execute(`return localStorage.getItem('corvane:launcher:proxy')`);
    const messageOf = (id) => app.execute(`const el = ${byTestId(id)}; const d = el.getAttribute('aria-describedby');
      return d ? document.getElementById(d).innerText : null;`);
    assert.equal(await stored(), null);
    for (const [host, port, field, message] of [
      ['proxy.corp:8080', '3128', 'proxy-host', 'Enter the host without a port; the port goes in the Port field.'],
      ['proxy.corp#frag', '3128', 'proxy-host', 'A proxy host cannot contain "#".'],
      ['proxy.corp?q', '3128', 'proxy-host', 'A proxy host cannot contain "?".'],
      ['proxy.corp', '99999', 'proxy-port', 'Enter a port from 1 to 65535, digits only.'],
    ]) {
      await fill(app, 'proxy-host', host);
      await fill(app, 'proxy-port', port);
      await click(app, 'proxy-save');
      await waitFor(async () => (await messageOf(field)) === message, { message: `the message under ${field} for ${host}:${port}` });
      assert.equal(await text(app, 'proxy-saved'), null);
      assert.equal(await stored(), null, `${host}:${port} is not stored`);
    }
    await shot(app, 'enterprise-proxy-refused');
    // A bracketed IPv6 address is a host.
    await fill(app, 'proxy-host', '[::1]');
    await fill(app, 'proxy-port', '3128');
    await click(app, 'proxy-save');
    await waitFor(() => text(app, 'proxy-saved'), { message: 'Saved.' });
    assert.deepEqual(JSON.parse(await stored()), { scheme: 'http', host: '[::1]', port: 3128 });
    await click(app, 'proxy-clear');
    assert.equal(await stored(), null);
  });

  test('side-load through the real file chooser: a malformed, a wrong and the right SHA-256, and an installer that does not start', async () => {
    const bundle = join(dir, 'Drume-9.9.9.AppImage');
    writeFileSync(bundle, 'a bundle carried in on disk\n');
    const sha = createHash('sha256').update(readFileSync(bundle)).digest('hex');
    await openTab(app, 'enterprise');

    await click(app, 'sideload-pick');
    await chooseInOpenDialog(bundle);
    await waitFor(async () => (await text(app, 'sideload-path')) === bundle, { message: 'the chosen path' });

    // Not the form of a SHA-256: said under the field, and no confirmation.
    await fill(app, 'sideload-checksum', 'abc123');
    await click(app, 'sideload-install');
    const checksumMessage = () => app.execute(`const d = ${byTestId('sideload-checksum')}.getAttribute('aria-describedby');
      return d ? document.getElementById(d).innerText : null;`);
    await waitFor(async () => (await checksumMessage()) === 'A SHA-256 has 64 characters; this one has 6.', { message: 'the checksum message' });
    assert.equal(await text(app, 'sideload-confirm-dialog'), null);
    await shot(app, 'enterprise-sideload-checksum');

    await fill(app, 'sideload-checksum', `  ${'0'.repeat(63)}1 `);
    await click(app, 'sideload-install');
    await waitFor(() => text(app, 'sideload-confirm'), { message: 'the confirmation' });
    assert.equal(await app.execute(`return document.querySelector('[data-testid="sideload-confirm-dialog"] h2').innerText`), 'Install Drume-9.9.9.AppImage?');
    await click(app, 'sideload-confirm');
    await waitFor(() => text(app, 'sideload-result-rejected'), { message: 'the rejection' });
    assert.equal(await text(app, 'sideload-result-rejected'), 'Integrity check failed — bundle rejected, not installed.');
    assert.equal(await text(app, 'sideload-result-bundle'), 'Drume-9.9.9.AppImage');
    assert.equal(existsSync(openerLog), false, 'a rejected bundle is never opened');

    await fill(app, 'sideload-checksum', ` ${sha.toUpperCase()} `);
    await click(app, 'sideload-install');
    await waitFor(() => text(app, 'sideload-confirm'), { message: 'the confirmation' });
    await click(app, 'sideload-confirm');
    await waitFor(() => text(app, 'sideload-result-ok'), { message: 'the verified result' });
    assert.equal(await text(app, 'sideload-result-ok'), `Verified — SHA-256 matches (${readFileSync(bundle).length} bytes). Installer started.`);
    // The opener gets a private copy of the checked bytes, by the bundle's name.
    const copy = readFileSync(openerLog, 'utf8').trim().split('\n').at(-1);
    assert.ok(copy.endsWith('/Drume-9.9.9.AppImage') && readFileSync(copy).equals(readFileSync(bundle)), copy);
    await shot(app, 'enterprise-sideload');

    // The desktop cannot open it: the native error is shown, not the integrity text.
    writeFileSync(openerFails, '');
    try {
      await click(app, 'sideload-install');
      await waitFor(() => text(app, 'sideload-confirm'), { message: 'the confirmation' });
      await click(app, 'sideload-confirm');
      await waitFor(() => text(app, 'sideload-result-error'), { message: 'the launch failure' });
      assert.match(await text(app, 'sideload-result-error'), /^Not installed: failed to launch verified installer: /);
      assert.equal(await text(app, 'sideload-result-rejected'), null);
      await shot(app, 'enterprise-sideload-launch-failed');
    } finally {
      rmSync(openerFails, { force: true });
    }
  });

  test('diagnostics through the real save dialog: sorted keys, the stored proxy, each Bridge by its own port, no secret', async (t) => {
    // The shared service port answers; of the products' own ports, only the restarted Bridges'.
    const shared = createServer((socket) => socket.destroy());
    await new Promise((res, rej) => shared.once('error', rej).listen(5050, '127.0.0.1', res));
    t.after(() => new Promise((res) => shared.close(res)));
    await openTab(app, 'enterprise');
    await fill(app, 'proxy-host', ' proxy.corp.test ');
    await fill(app, 'proxy-port', '3128');
    await click(app, 'proxy-save');
    await waitFor(() => text(app, 'proxy-saved'), { message: 'Saved.' });
    await fill(app, 'proxy-host', 'unsaved.test');

    // Cancelled: no message, the button is back.
    await click(app, 'diagnostics-export');
    await cancelDialog('Save File');
    await waitFor(async () => (await text(app, 'diagnostics-export'))?.trim() === 'Export diagnostics', { message: 'the button back' });
    assert.equal(await text(app, 'diagnostics-done'), null);
    assert.equal(await text(app, 'diagnostics-error'), null);

    const out = join(dir, 'support', 'corvane-diagnostics.json');
    execFileSync('mkdir', ['-p', join(dir, 'support')]);
    await click(app, 'diagnostics-export');
    await answerSaveDialog(out);
    await waitFor(() => text(app, 'diagnostics-done'), { message: 'the saved note' });
    assert.equal(await text(app, 'diagnostics-done'), `Saved to ${out}`);
    await app.execute(`${byTestId('diagnostics-done')}.scrollIntoView({ block: 'center' })`);
    await shot(app, 'enterprise-diagnostics');

    const written = readFileSync(out, 'utf8');
    const doc = JSON.parse(written);
    assert.equal(doc.appVersion, '0.2.0-beta.1');
    const sortedEverywhere = (v) =>
      Array.isArray(v) ? v.every(sortedEverywhere)
        : v && typeof v === 'object' ? Object.keys(v).join() === Object.keys(v).sort().join() && Object.values(v).every(sortedEverywhere)
          : true;
    assert.ok(sortedEverywhere(doc), 'every object has its keys in ascending order');
    assert.deepEqual(doc.diagnostics.proxy, { host: 'proxy.corp.test', port: 3128, scheme: 'http' });
    assert.deepEqual(doc.diagnostics.launcher, { version: '0.2.0-beta.1' }, 'the page gives the program\'s version too');
    assert.deepEqual(doc.diagnostics.products.map((p) => p.key), ['kessary', 'sorrin', 'brisel', 'drume']);
    const running = new Set(restarted.map((r) => r.key));
    assert.equal(running.size, 2, 'the Bridges test restarted two');
    assert.deepEqual(
      doc.diagnostics.products.map((p) => [p.key, p.reachable]),
      PRODUCT_PORTS.map(([key]) => [key, running.has(key)]),
    );
    assert.doesNotMatch(written, /token|secret|password|access_token|refresh/i);
    assert.equal(written.endsWith('}'), true);
  });

  test('diagnostics: leaving the tab while the support bundle is built opens no save dialog over another page', async () => {
    // A proxy that takes each request and answers none until told: the manifest
    // check, the slow part of building the bundle, waits on it.
    const held = new Set();
    let holding = true;
    const proxy = createServer((socket) => {
      if (!holding) return socket.destroy();
      held.add(socket);
      socket.on('error', () => {});
      socket.on('close', () => held.delete(socket));
    });
    await new Promise((res) => proxy.listen(0, '127.0.0.1', res));
    try {
      await openTab(app, 'enterprise');
      await fill(app, 'proxy-host', '127.0.0.1');
      await fill(app, 'proxy-port', String(proxy.address().port));
      await click(app, 'proxy-save');
      await waitFor(() => text(app, 'proxy-saved'), { message: 'Saved.' });

      await click(app, 'diagnostics-export');
      await waitFor(() => held.size > 0, { message: 'the manifest check at the proxy' });
      await openTab(app, 'general');
      // The bundle's manifest check ends now, with the tab gone; a check started
      // after it, from the General tab, ends later and shows its result.
      holding = false;
      for (const socket of held) socket.destroy();
      await click(app, 'check-updates-button');
      await waitFor(() => text(app, 'update-check-result'), { message: 'the check result' });
      // Whatever the page asked of the core before that is done once the core answers this.
      assert.equal((await app.invoke('is_installed', { bundleId: `${RDNS_PREFIX}sorrin` })).ok, true);
      let dialogs = '';
      try {
        dialogs = xdotool('search', '--name', '^Save File$');
      } catch {
        // none found
      }
      assert.equal(dialogs, '', 'no save dialog opened');
      await shot(app, 'general-after-leaving-export');
    } finally {
      await new Promise((res) => proxy.close(res));
      await openTab(app, 'enterprise');
      await click(app, 'proxy-clear');
    }
  });
});

describe('a saved proxy carries the next manifest check', () => {
  let app;
  let profile;
  let dir;
  let road;
  let proxy;
  const proxyLog = () => (existsSync(join(dir, 'own-proxy.log')) ? readFileSync(join(dir, 'own-proxy.log'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

  before(async () => {
    const { startRoad, DOWNLOADS_HOST } = await import('./road-standins.mjs');
    dir = mkdtempSync(join(tmpdir(), 'corvane-settings-proxy-'));
    road = await startRoad(join(dir, 'peers'));
    road.host = DOWNLOADS_HOST;
    // A proxy of the user's own, in front of the same downloads site.
    const sitePort = readFileSync(join(dir, 'peers', 'site.port'), 'utf8').trim();
    const portFile = join(dir, 'own-proxy.port');
    const { spawn } = await import('node:child_process');
    proxy = spawn(process.execPath, [join(ROOT, 'tools/standin/connect-proxy.mjs'), '--port-file', portFile, '--https-target', sitePort,
      '--log', join(dir, 'own-proxy.log')], { stdio: 'ignore' });
    await waitFor(() => existsSync(portFile) && readFileSync(portFile, 'utf8').trim(), { message: 'the own proxy' });
    proxy.port = Number(readFileSync(portFile, 'utf8'));
    profile = makeProfile();
    // Brisel installed, so that a newer release shows as an update.
    const apps = join(profile.env.XDG_DATA_HOME, 'applications');
    execFileSync('mkdir', ['-p', apps]);
    writeFileSync(join(apps, `${RDNS_PREFIX}brisel.desktop`), '[Desktop Entry]\nType=Application\nName=Brisel\nExec=true\n');
    app = await launch({ profile, env: road.env });
    await openSettings(app, 'enterprise');
  });
  after(async () => {
    await app?.quit();
    profile?.remove();
    if (proxy && proxy.exitCode === null) {
      const ended = new Promise((r) => proxy.once('exit', r));
      proxy.kill('SIGTERM');
      await ended;
    }
    await road?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('Check for updates goes through the saved proxy', async () => {
    await fill(app, 'proxy-host', '127.0.0.1');
    await fill(app, 'proxy-port', String(proxy.port));
    await click(app, 'proxy-save');
    await waitFor(() => text(app, 'proxy-saved'), { message: 'Saved.' });
    assert.deepEqual(proxyLog(), []);

    await openTab(app, 'general');
    // Brisel's beta channel carries a release newer than the installed one.
    // The themed select, clicked as a user does: the trigger, then the option.
    await app.click(await app.execute(`return ${byTestId('channel-brisel')}`));
    await app.click(await waitFor(() => app.execute(`return [...document.querySelectorAll('[role="listbox"] [role="option"]')].find((o) => o.innerText.trim() === 'Beta') ?? null`),
      { message: 'the channel list' }));
    await waitFor(async () => (await text(app, 'channel-brisel')).trim() === 'Beta', { message: 'Beta chosen' });
    await click(app, 'check-updates-button');
    await waitFor(() => text(app, 'update-check-result'), { message: 'the check result' });
    assert.ok(
      proxyLog().some((r) => r.method === 'CONNECT' && r.target === `${road.host}:443`),
      `the manifest request went through the saved proxy: ${JSON.stringify(proxyLog())}`,
    );
    assert.ok(proxyLog().length > 0);
    assert.match(await text(app, 'update-check-result'), /^Brisel — 0\.1\.1 available/);
    await shot(app, 'general-update-through-proxy');
  });
});
