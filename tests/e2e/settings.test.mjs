// The settings page in the real program: launch at login writes and removes the
// real XDG autostart file; a product's Bridge is restarted from the Bridges tab
// and its real log is read; a bundle is side-loaded and diagnostics exported
// through the real GTK file chooser, driven with xdotool as a user would.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { isRunning, launch, makeProfile, waitFor } from './harness.mjs';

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
// Types into a controlled field the way the browser reports typing to React.
function fill(app, id, value) {
  return app.execute(
    `const el = ${byTestId(id)};
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     set.call(el, arguments[0]);
     el.dispatchEvent(new Event('input', { bubbles: true }));`,
    value,
  );
}
async function shot(app, name) {
  execFileSync('mkdir', ['-p', ARTIFACTS]);
  await app.screenshot(join(ARTIFACTS, `settings-${name}.png`));
}

// ---- the GTK file chooser, through the X server ---------------------------------

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

async function chooserWindow(title) {
  return waitFor(
    () => {
      try {
        return xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
      } catch {
        return null; // not shown yet
      }
    },
    { message: `the "${title}" chooser` },
  );
}
// Gives the chooser the keyboard focus (there is no window manager to do it) and
// waits until the X server reports it, so that no keystroke reaches the main window.
async function focusChooser(title) {
  const win = await chooserWindow(title);
  await waitFor(() => {
    try {
      xdotool('windowfocus', win);
      return xdotool('getwindowfocus') === win;
    } catch {
      return false;
    }
  }, { message: `the keyboard focus on "${title}"` });
  return win;
}

function stillShown(title) {
  try {
    xdotool('search', '--onlyvisible', '--name', `^${title}$`);
    return true;
  } catch {
    return false;
  }
}

// Types a path where the chooser takes one and presses Enter, as a user would.
// A chooser that maps before its widgets take keys drops the first strokes, so
// the whole entry is typed again (replacing what is there) until it closes.
async function typePathInto(title, path, { location }) {
  await waitFor(async () => {
    await focusChooser(title);
    if (location) xdotool('key', '--clearmodifiers', 'ctrl+l');
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', '5', path);
    xdotool('key', 'Return');
    return waitFor(() => !stillShown(title), { timeout: 3000, message: 'the chooser to take the path' }).then(() => true, () => false);
  }, { message: `"${title}" to take ${path}` });
}

// Open: Ctrl+L shows the location field, where the typed path and Enter choose the file.
const chooseInOpenDialog = (path) => typePathInto('Open File', path, { location: true });
// Save: the name field has the focus with the suggested name; a full path replaces it.
const answerSaveDialog = (path) => typePathInto('Save File', path, { location: false });

async function cancelDialog(title) {
  await waitFor(async () => {
    await focusChooser(title);
    xdotool('key', 'Escape');
    return waitFor(() => !stillShown(title), { timeout: 3000, message: 'the chooser to close' }).then(() => true, () => false);
  }, { message: `"${title}" to close` });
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

  before(async () => {
    delete process.env.CORVANE_BRIDGE_BIN;
    dir = mkdtempSync(join(tmpdir(), 'corvane-settings-'));
    openerLog = join(dir, 'opener.log');
    profile = makeProfile();
    app = await launch({
      profile,
      env: { CORVANE_OPENER: join(ROOT, 'tools/standin/recording-opener.sh'), CORVANE_OPENER_LOG: openerLog },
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

  test('uninstall of an installed product shows the native refusal in its dialog', async () => {
    // Installed, as the desktop knows it: a desktop entry named by the bundle id.
    const apps = join(profile.env.XDG_DATA_HOME, 'applications');
    execFileSync('mkdir', ['-p', apps]);
    writeFileSync(join(apps, `${RDNS_PREFIX}brisel.desktop`), '[Desktop Entry]\nType=Application\nName=Brisel\nExec=true\n');
    // The tab checks the installations when it is shown.
    await openTab(app, 'account');
    await openTab(app, 'general');
    await waitFor(() => text(app, 'uninstall-brisel'), { message: 'Brisel listed as installed' });
    await click(app, 'uninstall-brisel');
    await waitFor(() => text(app, 'uninstall-confirm'), { message: 'the uninstall dialog' });
    await click(app, 'uninstall-confirm');
    await waitFor(() => text(app, 'uninstall-error'), { message: 'the refusal' });
    assert.equal(await text(app, 'uninstall-error'), 'in-launcher uninstall is only supported on Windows');
    await shot(app, 'uninstall');
    await app.execute(`document.querySelector('[data-testid="uninstall-dialog"] .ph-modal-close').click()`);
    await waitFor(async () => (await text(app, 'uninstall-dialog')) === null, { message: 'the dialog to close' });
  });

  test('a product\'s Bridge restarted from the Bridges tab runs, and its log is shown', async () => {
    let chosen;
    for (const [key, port] of PRODUCT_PORTS) {
      if (await portIsFree(port)) {
        chosen = { key, port };
        break;
      }
    }
    assert.ok(chosen, 'one product Bridge port is free on this machine');
    const { key, port } = chosen;
    await openTab(app, 'bridges');
    await waitFor(async () => (await attr(app, `bridge-row-${key}`, 'data-health')) === 'unreachable', { message: 'the row reads not running' });
    assert.match(await text(app, `bridge-row-${key}`), /Not running/);

    await click(app, `bridge-restart-${key}`);
    // Not running: no confirmation; the real Bridge starts and answers its health URL.
    await waitFor(async () => (await text(app, `bridge-message-${key}`)) !== null, { message: 'the restart message' });
    assert.equal(await text(app, `bridge-message-${key}`), `Bridge on :${port} restarted and healthy.`);
    for (const pid of bridgeChildren(app.pid)) bridges.add(pid);
    assert.equal(bridges.size, 1, 'one Bridge child');
    await waitFor(async () => (await attr(app, `bridge-row-${key}`, 'data-health')) === 'healthy', { message: 'the row reads running' });
    assert.match(await text(app, `bridge-row-${key}`), /Running/);

    await click(app, `bridge-logs-${key}`);
    await waitFor(() => app.execute(`return !!${byTestId('bridge-log-tail')} && !${byTestId('log-empty')} && !document.querySelector('.log-tail .log-placeholder')`), {
      message: 'the log lines',
    });
    const shown = await text(app, 'bridge-log-tail');
    assert.ok(shown.includes(`Corvane.Bridge listening on http://127.0.0.1:${port}`), shown);
    const file = join(profile.env.HOME, '.corvane/logs', `bridge-${port}.log`);
    const onDisk = readFileSync(file, 'utf8').split('\n').filter((l, i, all) => l !== '' || i < all.length - 1);
    assert.match(await text(app, 'log-count'), new RegExp(` · ${Math.min(onDisk.length, 200)}$`));
    await shot(app, 'bridges');

    // Running now: the restart asks first.
    await click(app, `bridge-restart-${key}`);
    await waitFor(() => text(app, 'restart-confirm'), { message: 'the confirmation' });
    await click(app, 'restart-confirm');
    await waitFor(async () => (await attr(app, `bridge-restart-${key}`, 'disabled')) === null && bridgeChildren(app.pid).length === 1
      && !bridges.has(bridgeChildren(app.pid)[0]), { message: 'the second Bridge' });
    for (const pid of bridgeChildren(app.pid)) bridges.add(pid);
    assert.equal(await text(app, `bridge-message-${key}`), `Bridge on :${port} restarted and healthy.`);
  });

  test('side-load through the real file chooser: the right and a wrong SHA-256', async () => {
    const bundle = join(dir, 'Drume-9.9.9.AppImage');
    writeFileSync(bundle, 'a bundle carried in on disk\n');
    const sha = createHash('sha256').update(readFileSync(bundle)).digest('hex');
    await openTab(app, 'enterprise');

    await click(app, 'sideload-pick');
    await chooseInOpenDialog(bundle);
    await waitFor(async () => (await text(app, 'sideload-path')) === bundle, { message: 'the chosen path' });

    await fill(app, 'sideload-checksum', `  ${'0'.repeat(63)}1 `);
    await click(app, 'sideload-install');
    await waitFor(() => text(app, 'sideload-confirm'), { message: 'the confirmation' });
    assert.equal(await app.execute(`return document.querySelector('[data-testid="sideload-confirm-dialog"] h2').innerText`), 'Install Drume-9.9.9.AppImage?');
    await click(app, 'sideload-confirm');
    await waitFor(() => text(app, 'sideload-result-rejected'), { message: 'the rejection' });
    assert.equal(await text(app, 'sideload-result-rejected'), 'Integrity check failed — bundle rejected, not installed.');
    assert.equal(existsSync(openerLog), false, 'a rejected bundle is never opened');

    await fill(app, 'sideload-checksum', ` ${sha.toUpperCase()} `);
    await click(app, 'sideload-install');
    await waitFor(() => text(app, 'sideload-confirm'), { message: 'the confirmation' });
    await click(app, 'sideload-confirm');
    await waitFor(() => text(app, 'sideload-result-ok'), { message: 'the verified result' });
    assert.equal(await text(app, 'sideload-result-ok'), `Verified — SHA-256 matches (${readFileSync(bundle).length} bytes). Installing.`);
    // The opener gets a private copy of the checked bytes, by the bundle's name.
    const copy = readFileSync(openerLog, 'utf8').trim();
    assert.ok(copy.endsWith('/Drume-9.9.9.AppImage') && readFileSync(copy).equals(readFileSync(bundle)), copy);
    await shot(app, 'enterprise-sideload');
  });

  test('diagnostics through the real save dialog: sorted keys, the stored proxy, no secret', async () => {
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
    assert.equal(doc.appVersion, '0.1.0');
    const sortedEverywhere = (v) =>
      Array.isArray(v) ? v.every(sortedEverywhere)
        : v && typeof v === 'object' ? Object.keys(v).join() === Object.keys(v).sort().join() && Object.values(v).every(sortedEverywhere)
          : true;
    assert.ok(sortedEverywhere(doc), 'every object has its keys in ascending order');
    assert.deepEqual(doc.diagnostics.proxy, { host: 'proxy.corp.test', port: 3128, scheme: 'http' });
    assert.deepEqual(doc.diagnostics.launcher, { version: '0.1.0' });
    assert.deepEqual(doc.diagnostics.products.map((p) => p.key), ['kessary', 'sorrin', 'brisel', 'drume']);
    assert.doesNotMatch(written, /token|secret|password|access_token|refresh/i);
    assert.equal(written.endsWith('}'), true);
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
    await app.execute(`const el = ${byTestId('channel-brisel')};
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, 'beta');
      el.dispatchEvent(new Event('change', { bubbles: true }));`);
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
