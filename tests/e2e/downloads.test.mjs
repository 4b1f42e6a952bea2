// Downloads and installers through the real page: an artifact from the
// stand-in downloads site (HTTPS with a test authority, reached through the
// stand-in proxy), its checksum, the installer start and the side-load import
// handed to the recording opener, the diagnostics file, and fetch_text.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { launch, makeProfile, waitFor } from './harness.mjs';
import { DOWNLOADS_HOST as HOST, ROOT_DOMAIN, STANDIN, startSiteBehindProxy } from './road-standins.mjs';

const OPENER = join(STANDIN, 'recording-opener.sh');
const MISMATCH = 'checksum-mismatch: this download failed its integrity check and was not installed';

// The stand-in's artifact bytes: byte i is i % 251.
function pattern(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = i % 251;
  return b;
}
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');


describe('downloads and installers', () => {
  let app;
  let work;
  let downloads;
  let site;
  let proxyServer;
  let proxy;
  const openerLog = () => join(work, 'opened.log');
  const opened = () => (existsSync(openerLog()) ? readFileSync(openerLog(), 'utf8') : '');
  const siteLog = () => join(work, 'site.log');
  const siteRequests = () =>
    existsSync(siteLog()) ? readFileSync(siteLog(), 'utf8').trim().split('\n').filter(Boolean).map(JSON.parse) : [];

  before(async () => {
    const profile = makeProfile();
    work = profile.base;
    downloads = join(work, 'downloads');
    mkdirSync(downloads);
    mkdirSync(join(work, 'root', 'stable'), { recursive: true });
    writeFileSync(join(work, 'root', 'stable', 'latest.json'), '{"version":"9.9.9"}');
    ({ site, proxyServer, proxy } = await startSiteBehindProxy(work, ['--root', join(work, 'root'), '--log', siteLog()]));
    app = await launch({
      profile,
      env: {
        SSL_CERT_FILE: join(work, 'certs/ca.pem'),
        TMPDIR: downloads,
        CORVANE_OPENER: OPENER,
        CORVANE_OPENER_LOG: openerLog(),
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
  beforeEach(() => {
    writeFileSync(openerLog(), '');
  });

  const download = (size, filename) =>
    app.invoke('download_artifact', { url: `https://${HOST}/bytes/${size}`, expectedSize: size, filename, proxy });

  test('a download arrives in the download folder with its progress events', async () => {
    await app.executeAsync(`const done = arguments[0];
      window.__e2eProgress = [];
      window.__CORVANE__.listen('install-progress', (e) => window.__e2eProgress.push(e.payload)).then(() => done());`);
    const size = 3 * 1024 * 1024 + 17;
    const r = await download(size, '../Corvane-e2e.pkg');
    assert.deepEqual(r, { ok: true, value: join(downloads, 'Corvane-e2e.pkg') });
    assert.equal(statSync(r.value).size, size);
    assert.ok(readFileSync(r.value).equals(pattern(size)));
    const progress = await waitFor(
      () => app.execute('const p = window.__e2eProgress; return p.length && p[p.length - 1].downloaded === arguments[0] ? p : null', size),
      { message: 'the last progress event' },
    );
    assert.equal(await app.execute("return Object.keys(window.__e2eProgress[0]).join(',')"), 'downloaded,total,url');
    assert.ok(progress.every((p) => p.url === `https://${HOST}/bytes/${size}`));
    assert.ok(progress.every((p) => p.total === size));
    assert.equal(progress.at(-1).downloaded, size);
  });

  test('verify_checksum accepts the right digest and removes the file on a wrong one', async () => {
    const size = 100000;
    const path = (await download(size, 'check.pkg')).value;
    assert.deepEqual(await app.invoke('verify_checksum', { path, expectedSha256: sha256(pattern(size)) }), { ok: true, value: null });
    assert.ok(existsSync(path));
    const wrong = sha256(Buffer.from('something else'));
    assert.deepEqual(await app.invoke('verify_checksum', { path, expectedSha256: wrong }), { ok: false, error: MISMATCH });
    assert.ok(!existsSync(path));
  });

  test('run_installer hands the verified file to the opener', async () => {
    const size = 5000;
    const path = (await download(size, 'Corvane-setup.pkg')).value;
    assert.deepEqual(await app.invoke('run_installer', { path, expectedSha256: sha256(pattern(size)) }), { ok: true, value: null });
    // The opener gets a copy of the checked bytes, by the same name, in a private folder of the download folder.
    const [copy] = opened().split('\n');
    assert.ok(copy.startsWith(`${downloads}/.corvane-verified/`) && copy.endsWith('/Corvane-setup.pkg'), copy);
    assert.ok(readFileSync(copy).equals(pattern(size)));
    assert.deepEqual(await app.invoke('run_installer', { path, expectedSha256: '0'.repeat(64) }), { ok: false, error: MISMATCH });
    assert.equal(opened(), `${copy}\n`);
  });

  test('a failed download answers its text and leaves no file', async () => {
    const r = await app.invoke('download_artifact', {
      url: `https://${HOST}/bytes/400000?cut=100000`, expectedSize: 400000, filename: 'cut.pkg', proxy,
    });
    assert.deepEqual(r, { ok: false, error: 'network: the download was interrupted: request or response body error' });
    assert.ok(!existsSync(join(downloads, 'cut.pkg')));
  });

  test('sideload_import reports path, digest and size', async () => {
    const bundle = join(work, 'Side Bundle.pkg');
    const bytes = pattern(12345);
    writeFileSync(bundle, bytes);
    const r = await app.invoke('sideload_import', { bundlePath: bundle, expectedSha256: sha256(bytes) });
    assert.deepEqual(r, { ok: true, value: { path: bundle, sha256: sha256(bytes), sizeBytes: 12345 } });
    // The member order as the page sees it (WebDriver's own transport does not keep it).
    const keys = await app.executeAsync(`const [args, done] = arguments;
      window.__CORVANE__.invoke('sideload_import', args).then((v) => done(Object.keys(v).join(',')), (e) => done(e));`,
    { bundlePath: bundle, expectedSha256: sha256(bytes) });
    assert.equal(keys, 'path,sha256,sizeBytes');
    const copies = opened().trim().split('\n');
    assert.equal(copies.length, 2);
    for (const copy of copies) assert.ok(copy.endsWith('/Side Bundle.pkg') && copy !== bundle, copy);
    // Each start has a copy of its own, and the newer replaces the older.
    assert.ok(!existsSync(copies[0]), copies[0]);
    assert.ok(readFileSync(copies[1]).equals(bytes));
  });

  test('export_diagnostics writes the exact file', async () => {
    const path = join(work, 'diagnostics.json');
    const payload = JSON.stringify({ zeta: [1, { b: true, a: null }], alpha: 'é' });
    assert.deepEqual(await app.invoke('export_diagnostics', { payloadJson: payload, path }), { ok: true, value: path });
    assert.equal(
      readFileSync(path, 'utf8'),
      '{\n  "appVersion": "0.2.0-beta.1",\n  "diagnostics": {\n    "alpha": "é",\n    "zeta": [\n      1,\n      {\n' +
        '        "a": null,\n        "b": true\n      }\n    ]\n  }\n}',
    );
  });

  test('export_diagnostics writes the longest name the folder allows, with a mode of its own and the program\'s version', async () => {
    const { value: version } = await app.invoke('plugin:app|version');
    const path = join(work, `${'d'.repeat(250)}.json`);  // 255 bytes
    writeFileSync(path, 'old');
    chmodSync(path, 0o666);
    assert.deepEqual(await app.invoke('export_diagnostics', { payloadJson: '{}', path }), { ok: true, value: path });
    assert.equal(readFileSync(path, 'utf8'), `{\n  "appVersion": "${version}",\n  "diagnostics": {}\n}`);
    assert.equal(statSync(path).mode & 0o7777, 0o644 & ~process.umask(), 'not the mode of the file that stood there');
  });

  test('fetch_text returns the body, and a refused host reaches no server', async () => {
    assert.deepEqual(await app.invoke('fetch_text', { url: `https://${HOST}/stable/latest.json`, proxy }), {
      ok: true, value: '{"version":"9.9.9"}',
    });
    const before = siteRequests().length;
    const refused = `https://${ROOT_DOMAIN}/stable/latest.json`;
    assert.deepEqual(await app.invoke('fetch_text', { url: refused, proxy }), {
      ok: false, error: `refused: \`${refused}\` is not a ${ROOT_DOMAIN} host`,
    });
    assert.equal(siteRequests().length, before);
  });
});
