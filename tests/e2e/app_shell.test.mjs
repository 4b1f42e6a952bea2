// The app shell in the real program: the built pages render in WebKitGTK under
// the production policy, navigate on the client side, and a window control in
// the page's own title bar reaches the native window (beside a tray host, where
// closing hides it).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BINARY, launch, waitFor } from './harness.mjs';
import { startTrayHost } from './tray-host.mjs';

const SHOTS = join(new URL('../..', import.meta.url).pathname, 'test-artifacts/e2e');

describe('app shell', () => {
  let app;
  let tray;
  let trayDir;
  before(async () => {
    trayDir = mkdtempSync(join(tmpdir(), 'corvane-app-shell-tray-'));
    tray = await startTrayHost(trayDir);
    app = await launch();
    await app.waitFor(() => app.execute('return !!document.querySelector("[data-testid=app-shell]")'), {
      message: 'the app shell',
    });
  });
  after(async () => {
    await app?.quit();
    await tray?.stop();
    if (trayDir) rmSync(trayDir, { recursive: true, force: true });
  });

  test('renders with its styles, fonts and scripts from our own scheme only', async () => {
    // The shortcut shows as written until the platform is known after mount.
    await waitFor(() => app.execute(`const el = document.querySelector('[data-testid="status-palette-hint"]');
      return !!el && !el.textContent.includes('mod+');`), { message: 'the palette hint for this platform' });
    const seen = await app.executeAsync(`const done = arguments[0];
      document.fonts.ready.then(() => {
        const q = (id) => document.querySelector('[data-testid="' + id + '"]');
        done({
          titlebarHeight: q('titlebar').getBoundingClientRect().height,
          statusBarHeight: q('status-bar').getBoundingClientRect().height,
              version: q('status-version').textContent,
          palette: q('status-palette-hint').textContent,
          controls: [...q('window-controls').querySelectorAll('button')].map((b) => b.getAttribute('aria-label')),
          accent: q('app-shell').getAttribute('data-product-accent'),
          font: document.fonts.check('13px "Inter Variable"'),
          foreign: performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !n.startsWith('app://localhost/')),
        });
      });`);
    assert.deepEqual(seen, {
      titlebarHeight: 44,
      statusBarHeight: 24,
      version: 'Corvane v0.2.0-beta.1',
      palette: 'Command palette Ctrl K',
      controls: ['Minimize', 'Maximize', 'Close'],
      accent: 'slate',
      font: true,
      foreign: [],
    });
  });

  test('the status bar reads "No Bridge yet" while nothing is installed and no Bridge answers, and online once one does', async () => {
    const bridge = () => app.execute(`const el = document.querySelector('[data-testid="status-bridge"]');
      return el ? { status: el.dataset.status, text: el.textContent } : null;`);
    // Nothing listens on the Bridge ports (5050, 5100-5104) of this machine's tests meanwhile.
    // No product is installed in this profile: no Bridge is expected, which is no fault.
    await waitFor(async () => (await bridge())?.status === 'none', { message: 'the status bar with no Bridge to expect' });
    assert.deepEqual(await bridge(), { status: 'none', text: 'No Bridge yet' });
    assert.equal(await app.execute('return !!document.querySelector(\'[data-testid="bridge-banner"]\')'), false);
    // Brisel's Bridge starts on its port, as the product starts it.
    const brisel = spawn(join(dirname(BINARY), 'Corvane.Bridge'), [], {
      env: { ...process.env, CORVANE_BRIDGE_PORT: '5101' },
      stdio: 'ignore',
    });
    const ended = new Promise((r) => brisel.once('exit', r));
    try {
      await waitFor(() => fetch('http://127.0.0.1:5101/api/health').then((r) => r.ok), { message: "Brisel's Bridge" });
      await waitFor(async () => (await bridge())?.status === 'online', { message: 'the status bar online' });
      assert.deepEqual(await bridge(), { status: 'online', text: 'Bridge online' });
      assert.equal(await app.execute('return document.querySelector(\'[data-testid="status-running-count"]\').textContent'), '1 running');
      mkdirSync(SHOTS, { recursive: true });
      await app.screenshot(join(SHOTS, 'status-bar-bridge-online.png'));
    } finally {
      brisel.kill('SIGTERM');
      await ended;
    }
    await waitFor(async () => (await bridge())?.status === 'none', { message: 'the status bar with no Bridge to expect again' });
  });

  test('navigates on the client side and a reload of the route lands on the same view', async () => {
    await app.execute(`window.__e2eSameDocument = true;
      document.querySelector('[data-testid="activity-item-activity"]').click();`);
    await app.waitFor(async () => (await app.url()) === 'app://localhost/activity', { message: 'the activity route' });
    assert.equal(await app.execute('return window.__e2eSameDocument === true'), true);
    assert.equal(await app.execute('return document.querySelector("[data-testid=breadcrumb]").textContent'), 'Activity');

    await app.navigate('app://localhost/no-such-page');
    await app.waitFor(() => app.execute('return !!document.querySelector("[data-testid=not-found]")'), {
      message: 'the not-found view',
    });
    await app.navigate('app://localhost/activity');
    await app.waitFor(
      () => app.execute('return document.querySelector("[data-testid=activity-item-activity]")?.getAttribute("aria-pressed") === "true"'),
      { message: 'the activity view after a reload' },
    );
  });

  test("the title bar's Close button reaches the native window, which hides", async () => {
    await waitFor(() => tray.statusLine() === 'Not signed in', { message: 'the tray item on the host' });
    await app.execute('document.querySelector("[data-testid=window-close]").click()');
    await app.waitFor(() => app.execute('return document.visibilityState === "hidden"'), { message: 'the window to hide' });
    assert.ok(app.running(), 'closing hides the window; the program keeps running');
    const second = await app.launchAgain([]);
    assert.equal(second.code, 0, second.output);
    await app.waitFor(() => app.execute('return document.visibilityState === "visible"'), { message: 'the window to show again' });
  });

  test('a second launch whose link is not text is handed over and dropped, and the program goes on', async () => {
    // The byte 0xFF cannot travel in a JavaScript string: the shell writes it into the argument.
    const second = await new Promise((res, rej) => {
      const child = spawn('sh', ['-c', 'exec "$0" "$(printf \'corvane://auth/callback?token=\\377\')"', BINARY], {
        env: app.env,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let output = '';
      child.stdout.on('data', (d) => (output += d));
      child.stderr.on('data', (d) => (output += d));
      child.once('error', rej);
      child.once('exit', (code) => res({ code, output }));
    });
    assert.equal(second.code, 0, second.output);
    const links = await app.executeAsync(`const done = arguments[0];
      window.__CORVANE__.deepLink.getCurrent().then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`);
    assert.deepEqual(links, { ok: true, v: null });
    // Dropped where it arrives, not failed on further in.
    assert.doesNotMatch(app.driverLog, /task failed|invalid UTF-8/);
    assert.ok(app.running(), 'the program is still running');
    assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
  });
});
