// The dashboard's road through the real program, against stand-ins of every
// peer on the loopback host (road-standins.mjs): the web view reading the
// manifests from the stand-in downloads site as https://downloads.<root
// domain> (through the loopback proxy, with the test authority, which the
// program accepts only under --automation), the native fetch and download
// through a stored proxy, and the installing opener.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, waitFor } from './harness.mjs';
import { DOWNLOADS_HOST, RDNS_PREFIX, STANDIN, startRoad } from './road-standins.mjs';

let dir;
let road;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'corvane-road-'));
  road = await startRoad(join(dir, 'peers'), { notifications: true });
});
after(async () => {
  await road?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// GET from the page itself (the web view's own network stack).
const pageFetch = (app, url) =>
  app.executeAsync(`const [url, done] = arguments;
    fetch(url, { cache: 'no-store' }).then(
      async (r) => done({ status: r.status, body: await r.text() }),
      (e) => done({ error: String(e) }));`, url);

describe('the web view and the core reach the stand-in downloads site', () => {
  let app;
  let profile;
  before(async () => {
    profile = makeProfile();
    app = await launch({ profile, env: road.env });
  });
  after(async () => {
    await app?.quit();
    profile?.remove();
  });

  test('the page reads both channels\' manifests as a maker host, through the proxy, across origins', async () => {
    for (const channel of ['stable', 'beta']) {
      for (const file of ['latest.json', 'release-history.json']) {
        const url = `https://${DOWNLOADS_HOST}/${channel}/${file}`;
        const r = await pageFetch(app, url);
        assert.equal(r.status, 200, `${url}: ${JSON.stringify(r)}`);
        const doc = JSON.parse(r.body);
        assert.equal(doc.schemaVersion, 2);
        assert.ok(doc.releases.length > 0);
        for (const a of doc.releases.flatMap((rel) => rel.artifacts)) {
          assert.equal(a.url, `https://${DOWNLOADS_HOST}/artifacts/${a.app}/${doc.releases.find((x) => x.artifacts.includes(a)).version}/${a.filename}`);
        }
      }
    }
    // The requests came from our own origin, through the proxy's tunnel.
    const seen = road.siteRequests().filter((r) => r.target.endsWith('/latest.json') || r.target.endsWith('/release-history.json'));
    assert.ok(seen.length >= 4);
    assert.ok(seen.every((r) => r.origin === 'app://localhost' && r.host === DOWNLOADS_HOST), JSON.stringify(seen));
    assert.ok(road.proxyRequests().some((r) => r.method === 'CONNECT' && r.target === `${DOWNLOADS_HOST}:443`));
  });

  test('the manifest lists a Linux artifact of each product whose size and digest are those served', async () => {
    const latest = JSON.parse((await pageFetch(app, `https://${DOWNLOADS_HOST}/stable/latest.json`)).body);
    assert.equal(latest.latest, '0.1.0');
    const rel = latest.releases.find((r) => r.version === latest.latest);
    const keys = [...new Set(rel.artifacts.map((a) => a.app))];
    assert.deepEqual(keys.sort(), ['brisel', 'drume', 'kessary', 'sorrin']);
    const brisel = rel.artifacts.find((a) => a.app === 'brisel' && a.arch === 'x64');
    assert.equal(brisel.platform, 'linux');
    const served = await road.get(new URL(brisel.url).pathname);
    assert.equal(served.status, 200);
    assert.equal(served.body.length, brisel.size);
    assert.equal(road.artifactOf('brisel', '0.1.0').sha256, brisel.sha256);
  });

  test('with a stored proxy: fetch_text, the download, its checksum, the installer and the product URL', async () => {
    const proxy = road.proxyRecord;
    const fetched = await app.invoke('fetch_text', { url: `https://${DOWNLOADS_HOST}/stable/latest.json`, proxy });
    assert.equal(fetched.ok, true, JSON.stringify(fetched));
    const a = JSON.parse(fetched.value).releases[0].artifacts.find((x) => x.app === 'drume' && x.arch === 'x64');

    assert.deepEqual(await app.invoke('is_installed', { bundleId: `${RDNS_PREFIX}drume` }), { ok: true, value: 'not-installed' });
    const before = road.proxyRequests().length;
    const path = await app.invoke('download_artifact', { url: a.url, expectedSize: a.size, filename: a.filename, proxy });
    assert.equal(path.ok, true, JSON.stringify(path));
    assert.ok(road.proxyRequests().slice(before).some((r) => r.method === 'CONNECT'));
    assert.deepEqual(await app.invoke('verify_checksum', { path: path.value, expectedSha256: a.sha256 }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('run_installer', { path: path.value, expectedSha256: a.sha256 }), { ok: true, value: null });
    assert.ok(road.installs().includes(`${RDNS_PREFIX}drume 0.1.0 x64`));
    assert.deepEqual(await app.invoke('is_installed', { bundleId: `${RDNS_PREFIX}drume` }), { ok: true, value: 'installed' });
    assert.deepEqual(await app.invoke('open_product_url', { url: 'corvane-drume://' }), { ok: true, value: null });
    await waitFor(() => road.productOpens().includes('corvane-drume://'), { message: 'the product URL at the opener' });
  });
});

describe('the web view keeps checking certificates', () => {
  test('a stand-in certificate that the test authority did not sign is not accepted', async () => {
    // Another authority's certificate for the same host: the program refuses
    // to accept it, so the site's real certificate stays unknown to the web view.
    const other = join(dir, 'other-certs');
    execFileSync(join(STANDIN, 'make-test-certs.sh'), [other, DOWNLOADS_HOST]);
    const app = await launch({ env: { ...road.env, CORVANE_STANDIN_CERTS: join(other, 'server.pem') } });
    try {
      const r = await pageFetch(app, `https://${DOWNLOADS_HOST}/stable/latest.json`);
      assert.ok(r.error, JSON.stringify(r));
      // The native client, with the test authority, still reads it.
      const native = await app.invoke('fetch_text', { url: `https://${DOWNLOADS_HOST}/stable/latest.json`, proxy: null });
      assert.equal(native.ok, true, JSON.stringify(native));
    } finally {
      await app.quit();
    }
  });
});
