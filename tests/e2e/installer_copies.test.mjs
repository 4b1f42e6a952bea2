// The copies installers are started from, as another local user and a small
// disk meet them, in the real program: a private TMPDIR inside another user's
// folder is passed over (they could rename it away once the opener has the
// copy's path), starts of one installer leave one copy, a full disk while
// copying reads as disk-full, and a signal in the middle of a copy leaves no
// partial copy. One launch: its own download folder is a small tmpfs, and the
// installer of the last case lies on a share that stalls half way.
// Needs root (another user's folder, two mounts); skipped otherwise.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, chownSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, statfsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, waitFor } from './harness.mjs';
import { DOWNLOADS_HOST as HOST, RDNS_PREFIX, startSiteBehindProxy } from './road-standins.mjs';
import { startStallingShare } from '../../tools/standin/stalling-share.mjs';

const OTHER_USER = 65534;
const MiB = 1 << 20;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
// The stand-in's artifact bytes: byte i is i % 251.
function pattern(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = i % 251;
  return b;
}

describe('installer copies', { skip: process.getuid() !== 0 && 'needs root: another user\'s folder and two mounts' }, () => {
  let app;
  let profile;
  let work;
  let tmpdir;  // private, inside another user's folder
  let own;  // our own download folder, a small tmpfs
  let ownMounted = false;
  let share;
  let site;
  let proxyServer;
  let proxy;
  const skips = {};
  const openerLog = () => join(work, 'opened.log');
  const opened = () => (existsSync(openerLog()) ? readFileSync(openerLog(), 'utf8').trim().split('\n').filter(Boolean) : []);
  const verified = () => join(own, '.corvane-verified');
  // The copies below the verified folder, as "<folder>/<name>".
  const copies = () => (existsSync(verified()) ? readdirSync(verified()).flatMap((f) => readdirSync(join(verified(), f)).map((n) => `${f}/${n}`)) : []);
  const download = (size, filename) =>
    app.invoke('download_artifact', { url: `https://${HOST}/bytes/${size}`, expectedSize: size, filename, proxy });

  before(async () => {
    profile = makeProfile();
    work = profile.base;
    const theirs = join(work, 'theirs');
    tmpdir = join(theirs, 'tmp');
    mkdirSync(tmpdir, { recursive: true });
    chmodSync(theirs, 0o755);
    chmodSync(tmpdir, 0o700);
    try {
      chownSync(theirs, OTHER_USER, OTHER_USER);
    } catch (e) {
      skips.theirs = `cannot give a folder to uid ${OTHER_USER}: ${e.code}`;
    }
    own = join(profile.env.XDG_CACHE_HOME, `${RDNS_PREFIX}launcher`, 'downloads');
    mkdirSync(own, { recursive: true, mode: 0o700 });
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m,mode=0700', 'corvane-small-disk', own], { stdio: 'pipe' });
      ownMounted = true;
    } catch (e) {
      skips.disk = `cannot mount a small tmpfs: ${String(e.stderr ?? e.message).trim()}`;
    }
    try {
      share = await startStallingShare(join(work, 'share'), { 'Stall.pkg': pattern(3 * MiB) }, { stallAt: MiB });
    } catch (e) {
      skips.share = e.message;
    }
    ({ site, proxyServer, proxy } = await startSiteBehindProxy(work));
    // Another user's move, made the moment the opener has the copy's path:
    // the folder above TMPDIR is theirs, so they rename TMPDIR away and put
    // their own bytes where the copy was. Then what the opener got is recorded.
    const attacker = join(work, 'attacking-opener.sh');
    writeFileSync(attacker, `#!/bin/sh
case "$1" in
  "${tmpdir}"/*) mv "${tmpdir}" "${tmpdir}.away" && mkdir -p "$(dirname "$1")" && printf 'their bytes' > "$1" ;;
esac
printf '%s %s\\n' "$1" "$(sha256sum < "$1" | cut -d' ' -f1)" >> "${openerLog()}"
`);
    chmodSync(attacker, 0o755);
    app = await launch({
      profile,
      env: {
        SSL_CERT_FILE: join(work, 'certs/ca.pem'),
        TMPDIR: tmpdir,
        CORVANE_OPENER: attacker,
        HTTPS_PROXY: '', https_proxy: '', HTTP_PROXY: '', http_proxy: '', ALL_PROXY: '', all_proxy: '',
      },
    });
  });
  after(async () => {
    await app?.quit();
    await share?.close();
    if (ownMounted) execFileSync('umount', ['-l', own]);
    site?.child.kill('SIGTERM');
    proxyServer?.child.kill('SIGTERM');
    profile?.remove();
  });

  test('a private TMPDIR inside another user\'s folder is passed over: the opener gets the checked bytes', async (t) => {
    if (skips.theirs || skips.disk) return t.skip(skips.theirs || skips.disk);
    const size = 200000;
    const r = await download(size, 'Swap.pkg');
    assert.equal(r.ok, true, r.error);
    assert.equal(r.value, join(own, 'Swap.pkg'), 'downloaded into our own folder');
    assert.deepEqual(await app.invoke('run_installer', { path: r.value, expectedSha256: sha256(pattern(size)) }), { ok: true, value: null });
    const [line] = opened();
    assert.ok(line.startsWith(`${verified()}/`), line);
    assert.ok(line.endsWith(` ${sha256(pattern(size))}`), `only the checked bytes reach the opener: ${line}`);
    assert.deepEqual(readdirSync(tmpdir), [], 'nothing was written below the other user\'s folder');
  });

  test('five starts of one installer leave one copy', async (t) => {
    if (skips.disk) return t.skip(skips.disk);
    const size = 3 * MiB;  // on an 8 MiB disk: five copies would not fit
    const r = await download(size, 'Five.pkg');
    assert.equal(r.ok, true, r.error);
    for (let i = 0; i < 5; i++) {
      assert.deepEqual(await app.invoke('run_installer', { path: r.value, expectedSha256: sha256(pattern(size)) }), { ok: true, value: null }, `start ${i + 1}`);
    }
    assert.equal(copies().filter((c) => c.endsWith('/Five.pkg')).length, 1, copies().join(', '));
    rmSync(r.value);
  });

  test('a full disk while copying reads as disk-full and leaves no copy', async (t) => {
    if (skips.disk) return t.skip(skips.disk);
    const { bavail, bsize } = statfsSync(own);
    // Room for the download, not for its copy as well.
    const size = Math.floor((bavail * bsize * 0.7) / 4096) * 4096;
    const r = await download(size, 'Full.pkg');
    assert.equal(r.ok, true, r.error);
    const before = opened().length;
    const started = await app.invoke('run_installer', { path: r.value, expectedSha256: sha256(pattern(size)) });
    assert.deepEqual(started, { ok: false, error: 'disk-full: not enough free disk space to start the installer' });
    assert.deepEqual(copies().filter((c) => c.endsWith('/Full.pkg')), [], 'no partial copy');
    assert.equal(opened().length, before, 'nothing was started');
    rmSync(r.value);
  });

  // Last: it ends the program.
  test('SIGTERM in the middle of a copy leaves no partial copy', async (t) => {
    if (skips.disk || skips.share) return t.skip(skips.disk || skips.share);
    const path = join(share.mountpoint, 'Stall.pkg');
    await app.execute(`const [path, sha] = arguments;
      window.__CORVANE__.invoke('run_installer', { path, expectedSha256: sha }).catch(() => {});`, path, sha256(pattern(3 * MiB)));
    const partial = await waitFor(() => copies().find((c) => c.endsWith('/Stall.pkg') && statSync(join(verified(), c)).size === MiB),
      { message: 'the copy to reach the stall' });
    assert.ok(share.stalled() > 0, 'the copy waits on the share');

    process.kill(app.pid, 'SIGTERM');
    await waitFor(() => !app.running(), { message: 'the program to quit' });
    app.pageLost();
    assert.equal(existsSync(join(verified(), partial)), false, `${partial} was left`);
    assert.deepEqual(copies().filter((c) => c.endsWith('/Stall.pkg')), []);
    assert.equal(opened().some((l) => l.includes('/Stall.pkg ')), false, 'nothing was started');
  });
});
