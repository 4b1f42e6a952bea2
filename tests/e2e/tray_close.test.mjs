// Closing the window, as a window manager hands the click on its close button
// to the program. With no tray host on the desktop (no StatusNotifierWatcher)
// nothing could bring a hidden window back: the program quits in order, as the
// tray's Quit does (no partial file stays, the Bridge it started runs on). Beside
// a tray host the window hides and the program runs on in the tray, also when
// the host comes only after the start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { isRunning, launch, makeProfile, waitFor } from './harness.mjs';
import { DOWNLOADS_HOST as HOST, startSiteBehindProxy } from './road-standins.mjs';
import { startTrayHost } from './tray-host.mjs';

const CLOSE = resolve(dirname(fileURLToPath(import.meta.url)), '../../tools/standin/close_window.py');

// The program's mapped windows on the display (its top-level window while shown).
function shownWindows(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', '.'], { encoding: 'utf8' })
      .split('\n').filter(Boolean);
  } catch {
    return []; // xdotool says nothing matched by failing
  }
}
async function clickClose(app) {
  const [window] = await waitFor(() => { const w = shownWindows(app.pid); return w.length ? w : false; }, { message: 'the window on the display' });
  execFileSync('/usr/bin/python3', [CLOSE, window]);
}

// A free port of the Bridge range outside the catalogue's fixed ones.
async function bridgePort() {
  for (let port = 6000 + ((process.pid + 977) % 2000); ; port = 6000 + ((port - 5999) % 3000)) {
    const free = await new Promise((res) => {
      const s = createServer();
      s.once('error', () => res(false));
      s.listen(port, '127.0.0.1', () => s.close(() => res(true)));
    });
    if (free) return port;
  }
}
function bridgeProcess(port) {
  return readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number).find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').includes(`CORVANE_BRIDGE_PORT=${port}\0`);
    } catch {
      return false;
    }
  });
}

describe('closing the window', () => {
  let work;
  let site;
  let proxyServer;
  let dir;
  const bridges = [];

  before(async () => {
    work = makeProfile();
    ({ site, proxyServer } = await startSiteBehindProxy(work.base));
    dir = mkdtempSync(join(tmpdir(), 'corvane-tray-close-'));
  });
  after(() => {
    for (const pid of bridges) if (isRunning(pid)) process.kill(pid, 'SIGTERM');
    site?.child.kill('SIGTERM');
    proxyServer?.child.kill('SIGTERM');
    work?.remove();
    rmSync(dir, { recursive: true, force: true });
  });

  test('with no tray host quits in order, as the tray\'s Quit does', async () => {
    const port = await bridgePort();
    const downloads = join(work.base, 'downloads');
    mkdirSync(downloads, { mode: 0o700 });
    const app = await launch({
      env: {
        SSL_CERT_FILE: join(work.base, 'certs/ca.pem'),
        TMPDIR: downloads,
        HTTPS_PROXY: '', https_proxy: '', HTTP_PROXY: '', http_proxy: '', ALL_PROXY: '', all_proxy: '',
      },
    });
    try {
      const restarted = await app.invoke('restart_bridge', { port });
      assert.equal(restarted.value?.healthy, true, JSON.stringify(restarted));
      const bridge = await waitFor(() => bridgeProcess(port), { message: 'the Bridge process' });
      bridges.push(bridge);
      // A download that stops half way and keeps its connection open.
      await app.execute(`const [url, proxy] = arguments;
        window.__CORVANE__.invoke('download_artifact', { url, expectedSize: 400000, filename: 'half.pkg', proxy }).catch(() => {});`,
      `https://${HOST}/bytes/400000?stall=200000`, { scheme: 'http', host: '127.0.0.1', port: proxyServer.port });
      const partial = join(downloads, 'half.pkg');
      await waitFor(() => existsSync(partial) && statSync(partial).size === 200000, { message: 'the partial download' });

      await clickClose(app);
      await waitFor(() => !app.running(), { message: 'the program to quit' });
      assert.deepEqual(readdirSync(downloads), [], 'no partial file');
      assert.ok(isRunning(bridge), 'the Bridge outlives the program');
      assert.equal((await fetch(`http://127.0.0.1:${port}/api/health`)).status, 200);
    } finally {
      app.pageLost();
      await app.quit();
    }
  });

  const hides = async (app, tray) => {
    await clickClose(app);
    await waitFor(() => shownWindows(app.pid).length === 0, { message: 'the window to hide' });
    assert.ok(app.running(), 'the program runs on in the tray');
    assert.equal(await app.execute('return 1 + 1'), 2, 'and its page answers');
    assert.equal(tray.statusLine(), 'Not signed in', 'the tray still shows its item');
    assert.equal(new Set(tray.registered()).size, tray.registered().length, 'one item on the watcher');
  };

  test('beside a tray host hides the window, and the program runs on', async () => {
    const hostDir = mkdtempSync(join(dir, 'host-'));
    const tray = await startTrayHost(hostDir);
    const app = await launch();
    try {
      await waitFor(() => tray.statusLine() === 'Not signed in', { message: 'the tray item on the host' });
      await hides(app, tray);
    } finally {
      await app.quit();
      await tray.stop();
    }
  });

  test('a tray host that comes after the start brings hiding back', async () => {
    const hostDir = mkdtempSync(join(dir, 'later-'));
    const app = await launch();
    let tray;
    try {
      tray = await startTrayHost(hostDir);
      await waitFor(() => tray.statusLine() === 'Not signed in', { message: 'the tray item on the later host' });
      await hides(app, tray);
    } finally {
      await app.quit();
      await tray?.stop();
    }
  });
});
