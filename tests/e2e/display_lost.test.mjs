// The display goes away during downloads (the X server ends, as when a
// session is torn down): the toolkit ends the program at once, and still no
// half-written file stays behind, as at every other end of the program.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch, makeProfile, waitFor } from './harness.mjs';
import { DOWNLOADS_HOST as HOST, startSiteBehindProxy } from './road-standins.mjs';

let work;
let site;
let proxyServer;
let xvfb;

before(async () => {
  work = makeProfile();
  ({ site, proxyServer } = await startSiteBehindProxy(work.base));
});
after(() => {
  if (xvfb && xvfb.exitCode === null && xvfb.signalCode === null) xvfb.kill('SIGKILL');
  site?.child.kill('SIGTERM');
  proxyServer?.child.kill('SIGTERM');
  work?.remove();
});

// An X server of the test's own, which it can take away; it writes its
// display number once it takes clients.
async function ownDisplay() {
  const file = join(work.base, 'display');
  const out = openSync(file, 'w');
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', out],
  });
  closeSync(out);
  const number = await waitFor(() => {
    if (xvfb.exitCode !== null) throw new Error('Xvfb ended');
    return readFileSync(file, 'utf8').match(/^(\d+)\n/)?.[1];
  }, { message: 'the X server' });
  return `:${number}`;
}

test('the display lost during four downloads leaves no partial file', async () => {
  const display = await ownDisplay();
  const downloads = join(work.base, 'downloads');
  mkdirSync(downloads, { mode: 0o700 });
  const app = await launch({
    env: {
      DISPLAY: display,
      SSL_CERT_FILE: join(work.base, 'certs/ca.pem'),
      TMPDIR: downloads,
      HTTPS_PROXY: '', https_proxy: '', HTTP_PROXY: '', http_proxy: '', ALL_PROXY: '', all_proxy: '',
    },
  });
  try {
    // Four downloads that stop half way and keep their connections open.
    await app.execute(`const [url, proxy] = arguments;
      for (let i = 0; i < 4; i++) {
        window.__CORVANE__.invoke('download_artifact', { url, expectedSize: 400000, filename: 'half-' + i + '.pkg', proxy }).catch(() => {});
      }`, `https://${HOST}/bytes/400000?stall=200000`, { scheme: 'http', host: '127.0.0.1', port: proxyServer.port });
    const partial = (i) => join(downloads, `half-${i}.pkg`);
    await waitFor(() => [0, 1, 2, 3].every((i) => existsSync(partial(i)) && statSync(partial(i)).size === 200000), {
      message: 'the four partial downloads',
    });

    xvfb.kill('SIGKILL');
    await waitFor(() => !app.running(), { message: 'the program to end with its display' });
    assert.deepEqual(readdirSync(downloads), [], 'no partial file');
  } finally {
    app.pageLost();
    await app.quit();
  }
});
