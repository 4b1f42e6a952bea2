// A downloads site that trickles one byte now and then, and a page that keeps
// starting downloads from it as fast as the rate check lets it: each download
// that was let run ends as a stall, the ones over the bound are refused at
// once, and fetch_text and get_session answer all the while.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, waitFor } from './harness.mjs';
import { DOWNLOADS_HOST as HOST, startSiteBehindProxy } from './road-standins.mjs';

const BOUND = 4;
const STALLED = 'network: the download stalled: less than 1 KiB a second arrived for 30 seconds';
const REFUSED = `network: ${BOUND} downloads are already running; try again when one has finished`;
const RATE = 'rate-limited: max 10 calls/sec for `download_artifact`';
const MANIFEST = '{"version":"9.9.9"}';

describe('a trickling downloads site', () => {
  let app;
  let work;
  let downloads;
  let site;
  let proxyServer;
  let proxy;
  const siteLog = () => join(work, 'site.log');
  const siteRequests = () =>
    existsSync(siteLog()) ? readFileSync(siteLog(), 'utf8').trim().split('\n').filter(Boolean).map(JSON.parse) : [];

  before(async () => {
    const profile = makeProfile();
    work = profile.base;
    downloads = join(work, 'downloads');
    mkdirSync(downloads);
    mkdirSync(join(work, 'root', 'stable'), { recursive: true });
    writeFileSync(join(work, 'root', 'stable', 'latest.json'), MANIFEST);
    ({ site, proxyServer, proxy } = await startSiteBehindProxy(work, ['--root', join(work, 'root'), '--log', siteLog()]));
    app = await launch({
      profile,
      env: {
        SSL_CERT_FILE: join(work, 'certs/ca.pem'),
        TMPDIR: downloads,
        HTTPS_PROXY: '', https_proxy: '', HTTP_PROXY: '', http_proxy: '', ALL_PROXY: '', all_proxy: '',
      },
    });
    app.ownsProfile = true;
  });
  after(async () => {
    await app?.quit();
    site?.child.kill('SIGTERM');
    proxyServer?.child.kill('SIGTERM');
  });

  test('downloads end as stalls, the ones over the bound are refused, and the other commands keep answering', async () => {
    // One byte every 0.9 s: above the old floor of a byte a second, for ever.
    const url = `https://${HOST}/bytes/100000?trickle=900`;
    // Ten calls a second, each with a file of its own; the flood ends with the first stall.
    await app.execute(`const [url, proxy] = arguments;
      const flood = window.__flood = { sent: 0, results: [], stopped: false };
      const next = () => {
        if (flood.stopped) return;
        const i = flood.sent++;
        window.__CORVANE__.invoke('download_artifact', { url, expectedSize: 100000, filename: 'trickle-' + i + '.pkg', proxy })
          .then((value) => { flood.results[i] = { value }; }, (error) => {
            flood.results[i] = { error: String(error) };
            if (String(error).includes('stalled')) flood.stopped = true;
          });
        setTimeout(next, 100);
      };
      next();`, url, proxy);
    const flood = () => app.execute('const f = window.__flood; return { sent: f.sent, stopped: f.stopped, results: Array.from(f.results, (r) => r ?? null) };');

    // Meanwhile the other commands answer, call after call.
    const answers = [];
    let state;
    await waitFor(async () => {
      answers.push(await app.invoke('fetch_text', { url: `https://${HOST}/stable/latest.json`, proxy }));
      answers.push(await app.invoke('get_session'));
      state = await flood();
      return state.stopped;
    }, { timeout: 180_000, interval: 250, message: 'a trickling download to end as a stall' });
    assert.ok(answers.length >= 4, `${answers.length} answers`);
    for (let i = 0; i < answers.length; i += 2) {
      assert.deepEqual(answers[i], { ok: true, value: MANIFEST });
      assert.deepEqual(answers[i + 1], { ok: true, value: null });
    }

    // Every call the flood made is answered: the ones let run as stalls, the others at once.
    state = await waitFor(async () => {
      const s = await flood();
      return s.results.length === s.sent && s.results.every(Boolean) && s.results.every((r) => r.error !== undefined) && s;
    }, { timeout: 120_000, message: 'every download of the flood to be answered' });
    const errors = state.results.map((r) => r.error);
    assert.deepEqual(errors.filter((e) => e !== STALLED && e !== REFUSED && e !== RATE), []);
    assert.deepEqual(errors.slice(0, BOUND), Array(BOUND).fill(STALLED), 'the first downloads were let run');
    assert.ok(errors.includes(REFUSED), 'downloads over the bound were refused');
    const stalls = errors.filter((e) => e === STALLED).length;
    // Only the first ones, and at most one per slot let go as the first stall reached the page.
    assert.ok(stalls <= 2 * BOUND, `${stalls} downloads ran`);
    // A refused download sends nothing.
    assert.equal(siteRequests().filter((r) => r.target.includes('trickle')).length, stalls);
    assert.deepEqual(readdirSync(downloads).filter((f) => f.startsWith('trickle-')), [], 'a stalled download leaves no file');
    assert.ok(app.running());
    assert.deepEqual(await app.invoke('fetch_text', { url: `https://${HOST}/stable/latest.json`, proxy }), { ok: true, value: MANIFEST });
  });
});
