// The page comes back when its web process dies: the program reloads its own
// start page and keeps its native side; a page that keeps dying is given up
// with a native error dialog, and a second launch brings it back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { after, before, describe, test } from 'node:test';

import { descendants, launch, waitFor } from './harness.mjs';

// The page's shared health port (packages/app-runtime/src/catalogue.ts).
const SERVICE_HEALTH_PORT = 5050;

// The web processes of the launcher (the kernel cuts the name to 15 characters).
function webProcesses(app) {
  return descendants(app.pid)
    .filter((p) => p.state !== 'Z' && p.comm.startsWith('WebKitWebProces'))
    .map((p) => p.pid);
}

// The launcher's visible top-level windows, as the X server sees them.
function visibleWindows(app) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid)], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

// The page's shared health poller asks the core to probe the service health
// port every few seconds; each probe is a connection to it. Connections that
// arrive after a crash come from a page that lives again: WebDriver ends its
// session when the page crashes, so the page is watched this way instead.
async function listenOnHealthPort() {
  const connections = [];
  const server = createServer((sock) => {
    connections.push(Date.now());
    sock.destroy();
  });
  const ok = await new Promise((res) => {
    server.once('error', () => res(false));
    server.listen(SERVICE_HEALTH_PORT, '127.0.0.1', () => res(true));
  });
  return ok ? { connections, close: () => new Promise((r) => server.close(r)) } : null;
}

describe('page recovery', () => {
  let app;
  let health;
  before(async () => {
    health = await listenOnHealthPort();
    app = await launch();
    await app.waitFor(() => app.execute('return !!document.querySelector("[data-testid=app-shell]")'), {
      message: 'the app shell',
    });
  });
  after(async () => {
    await app?.quit();
    await health?.close();
  });

  // Kills the page's web process with SIGKILL and waits until a new page polls again.
  async function killAndWaitForLivePage() {
    const [victim] = await waitFor(() => {
      const w = webProcesses(app);
      return w.length > 0 && w;
    }, { message: 'the web process' });
    process.kill(victim, 'SIGKILL');
    app.pageLost();
    await waitFor(() => !webProcesses(app).includes(victim), { message: 'the web process to die' });
    const since = health.connections.length;
    await waitFor(() => webProcesses(app).length > 0, { message: 'a new web process' });
    // Two probes: one may have been under way in the core when the old page died.
    await waitFor(() => health.connections.length >= since + 2, { timeout: 30_000, message: 'the new page to poll' });
    assert.ok(app.running(), 'the program itself lives on');
    return victim;
  }

  test('kill -9 of the web process brings back a live page; too many crashes give a native dialog', async (t) => {
    if (!health) {
      t.skip(`port ${SERVICE_HEALTH_PORT} is taken on this machine: the page cannot be watched`);
      return;
    }
    await waitFor(() => health.connections.length > 0, { message: 'the page to poll' });
    assert.equal(visibleWindows(app).length, 1);

    // Three deaths in a row are each answered with a reload of the start page.
    for (let i = 0; i < 3; i++) await killAndWaitForLivePage();
    assert.equal(visibleWindows(app).length, 1, 'no dialog while the page comes back');

    // A fourth within the minute: no reload loop, the native error dialog instead.
    const [victim] = webProcesses(app);
    process.kill(victim, 'SIGKILL');
    await waitFor(() => visibleWindows(app).length === 2, { message: 'the error dialog' });
    assert.deepEqual(webProcesses(app).filter((p) => p !== victim), [], 'the page was not loaded again');
    assert.ok(app.running());

    // A second launch shows the window with a live page.
    const since = health.connections.length;
    const second = await app.launchAgain([]);
    assert.equal(second.code, 0, second.output);
    await waitFor(() => webProcesses(app).length > 0, { message: 'a new web process after the second launch' });
    await waitFor(() => health.connections.length >= since + 2, { timeout: 30_000, message: 'the revived page to poll' });
    assert.ok(app.running());
  });
});
