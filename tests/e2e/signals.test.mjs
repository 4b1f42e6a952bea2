// Signals end the program in order: SIGTERM, and SIGINT to the whole process
// group as Ctrl-C in a terminal sends it, during a download that stalls half
// way. The program quits, leaves no partial file, and the Bridge it started
// (a process group of its own) goes on running and answering.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { isRunning, launch, makeProfile, waitFor } from './harness.mjs';
import { DOWNLOADS_HOST as HOST, startSiteBehindProxy } from './road-standins.mjs';


// A free port of the Bridge range outside the catalogue's fixed ones.
async function bridgePort() {
  for (let port = 6000 + (process.pid % 2000); ; port = 6000 + ((port - 5999) % 3000)) {
    const free = await new Promise((res) => {
      const s = createServer();
      s.once('error', () => res(false));
      s.listen(port, '127.0.0.1', () => s.close(() => res(true)));
    });
    if (free) return port;
  }
}

describe('signals', () => {
  let work;
  let site;
  let proxyServer;
  const bridges = [];

  before(async () => {
    work = makeProfile();
    ({ site, proxyServer } = await startSiteBehindProxy(work.base));
  });
  after(() => {
    for (const pid of bridges) if (isRunning(pid)) process.kill(pid, 'SIGTERM');
    site?.child.kill('SIGTERM');
    proxyServer?.child.kill('SIGTERM');
    work?.remove();
  });

  const cases = [
    { name: 'SIGTERM to the program', send: (app) => process.kill(app.pid, 'SIGTERM') },
    { name: 'SIGINT to its process group (Ctrl-C)', send: (app) => app.signalGroup('SIGINT') },
  ];
  for (const c of cases) {
    test(`${c.name} during a download quits in order`, async () => {
      c.port = await bridgePort();
      const downloads = join(work.base, `downloads-${c.port}`);
      mkdirSync(downloads, { mode: 0o700 });
      const app = await launch({
        ownProcessGroup: true,
        env: {
          SSL_CERT_FILE: join(work.base, 'certs/ca.pem'),
          TMPDIR: downloads,
          HTTPS_PROXY: '', https_proxy: '', HTTP_PROXY: '', http_proxy: '', ALL_PROXY: '', all_proxy: '',
        },
      });
      try {
        const restarted = await app.invoke('restart_bridge', { port: c.port });
        assert.equal(restarted.value?.healthy, true, JSON.stringify(restarted));
        const bridge = await waitFor(() => readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number).find((pid) => {
          try {
            return readFileSync(`/proc/${pid}/environ`, 'utf8').includes(`CORVANE_BRIDGE_PORT=${c.port}\0`);
          } catch {
            return false;
          }
        }), { message: 'the Bridge process' });
        bridges.push(bridge);

        // A download that stops half way and keeps its connection open.
        await app.execute(`const [url, proxy] = arguments;
          window.__CORVANE__.invoke('download_artifact', { url, expectedSize: 400000, filename: 'half.pkg', proxy }).catch(() => {});`,
        `https://${HOST}/bytes/400000?stall=200000`, { scheme: 'http', host: '127.0.0.1', port: proxyServer.port });
        const partial = join(downloads, 'half.pkg');
        await waitFor(() => existsSync(partial) && statSync(partial).size === 200000, { message: 'the partial download' });

        c.send(app);
        await waitFor(() => !app.running(), { message: 'the program to quit' });
        assert.deepEqual(readdirSync(downloads), [], 'no partial file');
        assert.ok(isRunning(bridge), 'the Bridge outlives the program');
        assert.equal((await fetch(`http://127.0.0.1:${c.port}/api/health`)).status, 200);
      } finally {
        app.pageLost();
        await app.quit();
      }
    });
  }
});
