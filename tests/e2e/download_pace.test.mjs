// Downloads at the two ends of a network's pace, through the real page: four
// fast downloads at once over loopback send a paced progress (the first
// count, at most one per interval, the final count), and a site that sends a
// burst now and then with silence between ends a download and a fetch_text as
// stalls, which an average over a few seconds would have let run for ever.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, waitFor } from './harness.mjs';
import { DOWNLOADS_HOST as HOST, startSiteBehindProxy } from './road-standins.mjs';

const STALLED = 'network: the download stalled: less than 1 KiB a second arrived for 30 seconds';
// The shortest time between two progress events of one download.
const INTERVAL_MS = 50;

describe('downloads at the pace of the network', () => {
  let app;
  let work;
  let downloads;
  let site;
  let proxyServer;
  let proxy;

  before(async () => {
    const profile = makeProfile();
    work = profile.base;
    downloads = join(work, 'downloads');
    mkdirSync(downloads);
    ({ site, proxyServer, proxy } = await startSiteBehindProxy(work));
    app = await launch({
      profile,
      env: {
        SSL_CERT_FILE: join(work, 'certs/ca.pem'),
        TMPDIR: downloads,
        HTTPS_PROXY: '', https_proxy: '', HTTP_PROXY: '', http_proxy: '', ALL_PROXY: '', all_proxy: '',
      },
    });
    app.ownsProfile = true;
    await app.setTimeouts({ script: 120_000 });
  });
  after(async () => {
    await app?.quit();
    site?.child.kill('SIGTERM');
    proxyServer?.child.kill('SIGTERM');
  });

  test('four fast downloads at once each report their first and final count, paced, never going back', async () => {
    const size = 32 * 1024 * 1024;
    const urls = [0, 1, 2, 3].map((i) => `https://${HOST}/bytes/${size}?copy=${i}`);
    const runs = await app.executeAsync(`const [urls, size, proxy, done] = arguments;
      (async () => {
        const events = [];
        const unlisten = await window.__CORVANE__.listen('install-progress', (e) => events.push(e.payload));
        const runs = await Promise.all(urls.map(async (url, i) => {
          const t0 = performance.now();
          const outcome = await window.__CORVANE__.invoke('download_artifact', { url, expectedSize: size, filename: 'fast-' + i + '.bin', proxy })
            .then((value) => ({ value }), (error) => ({ error: String(error) }));
          return { ...outcome, ms: performance.now() - t0 };
        }));
        // The final count is sent before the reply; let the events queued behind it land.
        await new Promise((r) => setTimeout(r, 200));
        unlisten();
        done(runs.map((run, i) => ({ ...run, progress: events.filter((e) => e.url === urls[i]).map((e) => e.downloaded) })));
      })().catch((e) => done([{ error: String(e) }]));`, urls, size, proxy);
    assert.equal(runs.length, 4, JSON.stringify(runs));
    runs.forEach((run, i) => {
      assert.deepEqual(run.error, undefined, `download ${i}`);
      assert.equal(run.value, join(downloads, `fast-${i}.bin`));
      assert.equal(statSync(run.value).size, size);
      const p = run.progress;
      assert.ok(p.length >= 1, `download ${i}: no progress`);
      // The first chunk's count, not a later one, and the whole body at the end.
      assert.ok(p[0] <= 1024 * 1024, `download ${i}: first count ${p[0]}`);
      assert.equal(p.at(-1), size, `download ${i}: final count`);
      assert.ok(p.every((d, k) => k === 0 || d > p[k - 1]), `download ${i}: a count went back`);
      // One per interval of the download's time at most, plus the first and the last.
      assert.ok(p.length <= Math.floor(run.ms / INTERVAL_MS) + 2, `download ${i}: ${p.length} events in ${run.ms.toFixed(0)} ms`);
    });
  });

  test('a site that sends a burst now and then ends a download and a fetch_text as stalls', async () => {
    // 6 KiB, then nothing for 24 s, again and again: any 30 s hold 12 KiB at most.
    const burst = 'burst=6144&gap=24000';
    const runs = await app.executeAsync(`const [download, fetch, proxy, done] = arguments;
      const timed = (p) => { const t0 = performance.now(); return p.then((value) => ({ value }), (error) => ({ error: String(error) }))
        .then((o) => ({ ...o, ms: performance.now() - t0 })); };
      Promise.all([
        timed(window.__CORVANE__.invoke('download_artifact', { url: download, expectedSize: 10000000, filename: 'bursts.bin', proxy })),
        timed(window.__CORVANE__.invoke('fetch_text', { url: fetch, proxy })),
      ]).then(done, (e) => done([{ error: String(e) }]));`,
    `https://${HOST}/bytes/10000000?${burst}`, `https://${HOST}/bytes/500000?${burst}`, proxy);
    const [download, fetched] = runs;
    assert.deepEqual([download.error, fetched.error], [STALLED, 'request or response body error']);
    for (const run of runs) {
      // Not before a whole window has passed; well before the fetch's total time-out of 120 s.
      assert.ok(run.ms >= 29_000 && run.ms < 75_000, `${run.ms.toFixed(0)} ms`);
    }
    assert.deepEqual(readdirSync(downloads).filter((f) => f.startsWith('bursts')), [], 'a stalled download leaves no file');
    await waitFor(async () => (await app.invoke('get_session')).ok, { message: 'the program to answer' });
  });
});
