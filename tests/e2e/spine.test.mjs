// The application spine through the real program: the page from our own
// scheme under the production policy, command round trips and their refusals,
// single instance, close-to-hide (beside a tray host) and the window state.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, runProgram, unstarted, waitFor } from './harness.mjs';
import { startTrayHost } from './tray-host.mjs';

describe('spine', () => {
  let app;
  let tray;
  let trayDir;
  before(async () => {
    trayDir = mkdtempSync(join(tmpdir(), 'corvane-spine-tray-'));
    tray = await startTrayHost(trayDir);
    app = await launch();
  });
  after(async () => {
    await app?.quit();
    await tray?.stop();
    if (trayDir) rmSync(trayDir, { recursive: true, force: true });
  });

  test('the page comes from the program\'s own scheme under the production policy', async () => {
    assert.equal(await app.url(), 'app://localhost/index.html');
    const policy = await app.executeAsync(`const done = arguments[0];
      fetch('/index.html').then((r) => done(r.headers.get('content-security-policy')), (e) => done('error: ' + e));`);
    const directives = policy.split('; ');
    assert.deepEqual(
      directives.map((d) => d.split(' ')[0]),
      ['default-src', 'connect-src', 'script-src', 'style-src', 'img-src', 'font-src'],
      policy,
    );
    assert.equal(directives[0], "default-src 'self'");
    assert.match(directives[1], /^connect-src 'self' https:\/\/\S+ https:\/\/\*\.\S+ https:\/\/\*\.\S+$/);
    assert.doesNotMatch(directives[1], /localhost|127\.0\.0\.1|\[::1\]/);
    assert.match(directives[2], /^script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/);
    assert.equal(directives[3], "style-src 'self' 'unsafe-inline'");
    assert.equal(directives[4], "img-src 'self' data: blob:");
    assert.equal(directives[5], "font-src 'self' data:");

    // The header is in force: an inline script without a hash does not run.
    const inline = await app.executeAsync(`const done = arguments[0];
      document.addEventListener('securitypolicyviolation', (e) => done({ directive: e.effectiveDirective, ran: window.__e2eInline === 1 }), { once: true });
      const s = document.createElement('script');
      s.textContent = 'window.__e2eInline = 1';
      document.head.appendChild(s);`);
    assert.deepEqual(inline, { directive: 'script-src-elem', ran: false });

    // Scripts are served without a policy; an unknown route serves the dashboard page.
    const served = await app.executeAsync(`const done = arguments[0];
      Promise.all([fetch('/no/such/route'), fetch('/index.html')]).then(async ([a, b]) =>
        done({ same: (await a.text()) === (await b.text()), status: a.status, type: a.headers.get('content-type') }));`);
    assert.equal(served.same, true);
    assert.equal(served.status, 200);
    assert.match(served.type, /^text\/html\b/);
  });

  test('a command round trip and the app commands', async () => {
    assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.2.0-beta.1' });
    assert.deepEqual(await app.invoke('plugin:app|name'), { ok: true, value: 'Corvane' });
    assert.equal(await app.execute('return window.__CORVANE_INTERNALS__.metadata.currentWindow.label'), 'main');
  });

  test('bad calls answer their exact texts and run nothing', async () => {
    const cases = [
      ['no_such_command', {}, 'Command no_such_command not found'],
      ['', {}, 'Command  not found'],
      ['restart_bridge', { port: 70000 },
        'invalid args `port` for command `restart_bridge`: invalid value: integer `70000`, expected u16'],
      ['restart_bridge', { port: '5100' },
        'invalid args `port` for command `restart_bridge`: invalid type: string "5100", expected u16'],
      ['download_artifact', { url: 'https://x', expectedSize: 1.5, filename: 'f' },
        'invalid args `expectedSize` for command `download_artifact`: invalid type: floating point `1.5`, expected u64'],
      ['is_installed', {}, 'invalid args `bundleId` for command `is_installed`: command is_installed missing required key bundleId'],
    ];
    for (const [cmd, args, text] of cases) {
      assert.deepEqual(await app.invoke(cmd, args), { ok: false, error: text }, cmd);
    }
    const bytes = await app.executeAsync(`const done = arguments[0];
      window.__CORVANE__.invoke('verify_checksum', new Uint8Array([1, 2, 3])).then(() => done('resolved'), (e) => done(e));`);
    assert.equal(
      bytes,
      'invalid args `path` for command `verify_checksum`: command verify_checksum expected a value for key path but the IPC call used a bytes payload',
    );
    // A plug-in command the permission table does not grant.
    const refused = await app.invoke('plugin:window-state|filename');
    assert.equal(refused.ok, false);
    assert.notEqual(refused.error, '.window-state.json');
  });

  test('the main frame does not leave our own origin', async () => {
    // A refused navigation never finishes loading, so the driver stops
    // waiting after a short page-load limit; an allowed one would fail at once
    // (loopback port 9 is closed) and leave the window on that address.
    await app.setTimeouts({ pageLoad: 2000 });
    await app.navigate('http://127.0.0.1:9/').catch(() => {});
    assert.equal(await app.url(), 'app://localhost/index.html');
    await app.setTimeouts({ pageLoad: 60_000 });
    await app.navigate('app://localhost/settings');
    assert.equal(await app.url(), 'app://localhost/settings');
    await app.waitFor(() => app.execute('return !!window.__CORVANE__ && document.readyState === "complete"'));
  });

  test('closing hides the window; a second launch exits 0 and shows, focuses and forwards its URL', async () => {
    await waitFor(() => tray.statusLine() === 'Not signed in', { message: 'the tray item on the host' });
    await app.executeAsync(`const done = arguments[0];
      window.__e2eLinks = [];
      window.__CORVANE__.listen('deep-link://new-url', (e) => window.__e2eLinks.push(e)).then(() => done());`);
    assert.deepEqual(await app.invoke('plugin:window|close', { label: 'main' }), { ok: true, value: null });
    await app.waitFor(() => app.execute('return document.visibilityState === "hidden"'), { message: 'the window to hide' });
    assert.ok(app.running(), 'the program keeps running after its window closed');

    const url = 'corvane://auth/callback?token=e2e-second-launch';
    const second = await app.launchAgain([url]);
    assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.output);

    await app.waitFor(() => app.execute('return document.visibilityState === "visible" && document.hasFocus()'), {
      message: 'the window to show with the focus',
    });
    const links = await app.waitFor(() => app.execute('return window.__e2eLinks.length ? window.__e2eLinks : null'));
    assert.equal(links.length, 1);
    assert.equal(links[0].event, 'deep-link://new-url');
    assert.deepEqual(links[0].payload, [url]);
    assert.ok(app.running());
  });
});

describe('window state', () => {
  test('the window state file is written and restored at the next start', async () => {
    const profile = makeProfile();
    try {
      let app = await launch({ profile });
      const rect = { x: 40, y: 30, width: 1100, height: 760 };
      await app.setWindowRect(rect);
      const file = await waitFor(() => {
        const folder = profile.configFolder();
        const f = folder && join(folder, '.window-state.json');
        if (!f || !existsSync(f)) return null;
        const s = JSON.parse(readFileSync(f, 'utf8')).main;
        return s && s.width === rect.width && s.height === rect.height && s.x === rect.x && s.y === rect.y ? f : null;
      }, { message: 'the window state file with the new size and position' });
      await app.quit();

      app = await launch({ profile });
      try {
        assert.deepEqual(await app.windowRect(), rect);
      } finally {
        await app.quit();
      }

      // A state saved while hidden still comes back visible, and a file that
      // asks for less than the minimum size does not shrink the window below it.
      const saved = JSON.parse(readFileSync(file, 'utf8'));
      saved.main = { ...saved.main, visible: false, width: 300, height: 200 };
      writeFileSync(file, JSON.stringify(saved));
      app = await launch({ profile });
      try {
        assert.equal(await app.execute('return document.visibilityState'), 'visible');
        const r = await app.windowRect();
        assert.ok(r.width >= 1024 && r.height >= 700, JSON.stringify(r));
      } finally {
        await app.quit();
      }
    } finally {
      profile.remove();
    }
  });
});

describe('start-up without automation', () => {
  test('without --automation the program refuses a WebDriver session', async () => {
    const l = unstarted();
    try {
      const r = await l.requestWithoutAutomationFlag(15_000);
      assert.deepEqual(r, { created: false, sawProgram: true });
    } finally {
      await l.quit();
    }
  });

  test('a launch with a broken display fails instead of hanging', async () => {
    const profile = makeProfile();
    try {
      const r = await runProgram([], { env: { ...process.env, ...profile.env, DISPLAY: ':9999', GDK_BACKEND: 'x11' } });
      assert.equal(r.signal, 'SIGABRT', r.output);
      assert.match(r.output, /^error while running Corvane launcher: /m);
    } finally {
      profile.remove();
    }
  });
});
