// A user whose group is their own, as systems with per-user groups and a umask
// of 002 set them up: HOME and the cache folder are writable by that group, and
// downloads and installer starts work all the same. A group with another member
// in it opens the folder to that member, and the refusal names the folder.
// The user here is the one running the test, whose primary group must have no
// other member; changing a folder's group to another one needs root.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, chownSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile } from './harness.mjs';
import { DOWNLOADS_HOST as HOST, RDNS_PREFIX, STANDIN, startSiteBehindProxy } from './road-standins.mjs';

const OPENER = join(STANDIN, 'recording-opener.sh');
// A group that is another user's primary group (nobody's), so not ours.
const SHARED_GROUP = 65534;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
function pattern(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = i % 251;
  return b;
}

// Whether group `gid` has a member other than user `uid`, as the system's files say.
function groupHasOtherMember(gid, uid) {
  const users = readFileSync('/etc/passwd', 'utf8').split('\n').filter(Boolean).map((l) => l.split(':'));
  const me = users.find((u) => Number(u[2]) === uid)?.[0];
  const group = readFileSync('/etc/group', 'utf8').split('\n').map((l) => l.split(':')).find((g) => Number(g[2]) === gid);
  const listed = (group?.[3] ?? '').split(',').filter(Boolean);
  return users.some((u) => Number(u[3]) === gid && Number(u[2]) !== uid) || listed.some((n) => n !== me);
}

const why = process.getuid() !== 0 ? 'needs root: a folder given to another group'
  : groupHasOtherMember(process.getgid(), process.getuid()) ? 'the primary group of the user running the test has other members'
    : !groupHasOtherMember(SHARED_GROUP, process.getuid()) ? `group ${SHARED_GROUP} has no other member here`
      : false;

describe('a private user group', { skip: why }, () => {
  let app;
  let profile;
  let work;
  let site;
  let proxyServer;
  let proxy;
  const openerLog = () => join(work, 'opened.log');
  const opened = () => (existsSync(openerLog()) ? readFileSync(openerLog(), 'utf8').trim().split('\n').filter(Boolean) : []);
  const download = (size, filename) =>
    app.invoke('download_artifact', { url: `https://${HOST}/bytes/${size}`, expectedSize: size, filename, proxy });

  before(async () => {
    profile = makeProfile();
    work = profile.base;
    // As a umask of 002 leaves them, with the user's own group.
    for (const folder of [profile.env.HOME, profile.env.XDG_CACHE_HOME]) {
      chownSync(folder, process.getuid(), process.getgid());
      chmodSync(folder, 0o775);
    }
    ({ site, proxyServer, proxy } = await startSiteBehindProxy(work));
    app = await launch({
      profile,
      env: {
        SSL_CERT_FILE: join(work, 'certs/ca.pem'),
        TMPDIR: '',
        CORVANE_OPENER: OPENER,
        CORVANE_OPENER_LOG: openerLog(),
        HTTPS_PROXY: '', https_proxy: '', HTTP_PROXY: '', http_proxy: '', ALL_PROXY: '', all_proxy: '',
      },
    });
  });
  after(async () => {
    await app?.quit();
    site?.child.kill('SIGTERM');
    proxyServer?.child.kill('SIGTERM');
    profile?.remove();
  });

  test('HOME and the cache folder writable by the user\'s own group: a product downloads and its installer starts', async () => {
    const size = 300000;
    const r = await download(size, 'Own.pkg');
    assert.equal(r.ok, true, r.error);
    assert.equal(r.value, join(profile.env.XDG_CACHE_HOME, `${RDNS_PREFIX}launcher`, 'downloads', 'Own.pkg'));
    assert.deepEqual(await app.invoke('verify_checksum', { path: r.value, expectedSha256: sha256(pattern(size)) }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('run_installer', { path: r.value, expectedSha256: sha256(pattern(size)) }), { ok: true, value: null });
    const [line] = opened();
    assert.ok(line?.endsWith('/Own.pkg'), `the opener got the checked copy: ${line}`);
    assert.ok(readFileSync(line).equals(pattern(size)));
  });

  test('a group with another member is refused, and the refusal names the folder that is open', async () => {
    const home = profile.env.HOME;
    chownSync(home, process.getuid(), SHARED_GROUP);
    try {
      for (const [command, call, error] of [
        ['download_artifact', () => download(1000, 'Shared.pkg'),
          `permission: could not create a temporary file: the folder ${home} above the download folder is open to other users`],
        ['run_installer', () => app.invoke('run_installer', { path: join(work, 'certs/ca.pem'), expectedSha256: sha256(readFileSync(join(work, 'certs/ca.pem'))) }),
          `permission: the installer could not be started: could not copy it: the folder ${home} above the download folder is open to other users`],
      ]) {
        assert.deepEqual(await call(), { ok: false, error }, command);
      }
      assert.equal(opened().length, 1, 'nothing more was started');
    } finally {
      chownSync(home, process.getuid(), process.getgid());
    }
    // The mode is as it was: the group alone made the difference.
    const again = await download(1000, 'Own-again.pkg');
    assert.equal(again.ok, true, again.error);
  });
});
