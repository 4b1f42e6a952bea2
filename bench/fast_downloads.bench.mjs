// Main-loop stall of fast downloads: four downloads of 150 MB at once over
// loopback HTTPS (through the stand-in proxy), and one alone, while the page
// calls the bare call channel (plugin:app|version) back to back; the longest
// round trip (the longest time the main loop could not answer) is printed
// beside the same figure with nothing running, with the progress events the
// page received. Budget: no command stalls the main loop by more than 50 ms.
// Run inside scripts/session-run.sh.
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, makeProfile } from '../tests/e2e/harness.mjs';
import { DOWNLOADS_HOST as HOST, startSiteBehindProxy } from '../tests/e2e/road-standins.mjs';

const ROUNDS = Number(process.env.CORVANE_DOWNLOAD_ROUNDS || 3);
const SIZE = 150 * 1000 * 1000;

// Starts the downloads (none: a heartbeat of `ms` alone) and calls
// plugin:app|version one after the other until they have all settled.
const PROBE = `const [urls, size, proxy, ms, done] = arguments;
  (async () => {
    const invoke = window.__CORVANE__.invoke;
    let events = 0;
    const unlisten = await window.__CORVANE__.listen('install-progress', () => { events++; });
    let longest = 0, calls = 0, settled = urls.length === 0, failed = null;
    const start = performance.now();
    const work = Promise.all(urls.map((url, i) => invoke('download_artifact', { url, expectedSize: size, filename: 'fast-' + i + '.bin', proxy })))
      .then(() => {}, (e) => { failed = String(e); }).then(() => { settled = true; });
    while (urls.length ? !settled : performance.now() - start < ms) {
      const t = performance.now();
      await invoke('plugin:app|version');
      longest = Math.max(longest, performance.now() - t);
      calls++;
    }
    await work;
    const took = performance.now() - start;
    unlisten();
    done({ longest, calls, events, took, failed });
  })().catch((e) => done({ failed: String(e) }));`;

const dir = mkdtempSync(join(tmpdir(), 'corvane-fast-downloads-'));
const downloads = join(dir, 'downloads');
mkdirSync(downloads);
const children = [];
const profile = makeProfile();
try {
  const { site, proxyServer, proxy } = await startSiteBehindProxy(dir);
  children.push(site.child, proxyServer.child);
  const app = await launch({
    profile,
    env: {
      SSL_CERT_FILE: join(dir, 'certs/ca.pem'), TMPDIR: downloads,
      HTTPS_PROXY: '', https_proxy: '', HTTP_PROXY: '', http_proxy: '', ALL_PROXY: '', all_proxy: '',
    },
  });
  try {
    await app.setTimeouts({ script: 300_000 });
    const url = (i) => `https://${HOST}/bytes/${SIZE}?copy=${i}`;
    const runs = [
      ['nothing running', []],
      ['one fast download of 150 MB', [url(0)]],
      ['four fast downloads of 150 MB at once', [0, 1, 2, 3].map(url)],
    ];
    console.log('main loop during four fast downloads (longest call round trip, worst of', ROUNDS, 'rounds):');
    for (const [what, urls] of runs) {
      let worst = 0, calls = 0, events = 0, took = 0;
      for (let r = 0; r < ROUNDS; r++) {
        const res = await app.executeAsync(PROBE, urls, SIZE, proxy, 1000);
        if (res.failed) throw new Error(`${what}: ${res.failed}`);
        worst = Math.max(worst, res.longest);
        calls += res.calls;
        events = Math.max(events, res.events);
        took = Math.max(took, res.took);
        for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true, recursive: true });
      }
      const detail = urls.length ? `, ${events} progress events in ${took.toFixed(0)} ms` : '';
      console.log(`  ${what.padEnd(42)} ${worst.toFixed(1)} ms over ${calls} calls${detail} (budget: under 50 ms)`);
    }
  } finally {
    await app.quit();
  }
} finally {
  for (const c of children) c.kill('SIGTERM');
  profile.remove();
  rmSync(dir, { recursive: true, force: true });
}
