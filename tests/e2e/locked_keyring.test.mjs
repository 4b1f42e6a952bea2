// A locked keyring in the real program: the Secret Service (a stand-in that
// speaks its D-Bus protocol on a bus of this test) holds its unlock prompt
// open, and the window goes on answering; once the prompt is answered, the
// stored session arrives.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, waitFor } from './harness.mjs';
import { RDNS_PREFIX, STANDIN } from './road-standins.mjs';

const ARTIFACTS = join(resolve(dirname(fileURLToPath(import.meta.url)), '../..'), 'test-artifacts/e2e');
const b64url = (text) => Buffer.from(text).toString('base64url');

// A private session bus; resolves with its address and the daemon.
function startBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((res, rej) => {
    let out = '';
    daemon.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) res({ daemon, address: out.split('\n')[0].trim() });
    });
    daemon.once('exit', () => rej(new Error('dbus-daemon ended')));
  });
}

describe('a locked keyring', () => {
  let app;
  let bus;
  let keyring;
  let profile;
  const log = () => (existsSync(join(profile.base, 'keyring.log')) ? readFileSync(join(profile.base, 'keyring.log'), 'utf8') : '');
  const record = {
    access_token: `${b64url('{"alg":"none"}')}.${b64url('{"sub":"user-7"}')}.sig`,
    refresh_token: 'refresh-7',
    expires_at: Math.floor(Date.now() / 1000) + 86400,
    user_email: 'ada@example.com',
    provider: 'relay',
    supabase_url: null,
    supabase_publishable_key: null,
  };

  before(async () => {
    profile = makeProfile();
    bus = await startBus();
    writeFileSync(join(profile.base, 'record.json'), JSON.stringify(record));
    const ready = join(profile.base, 'keyring.ready');
    keyring = spawn('/usr/bin/python3', [join(STANDIN, 'secret_service.py'), '--service', `${RDNS_PREFIX}launcher`,
      '--account', 'oauth_tokens', '--secret-file', join(profile.base, 'record.json'),
      '--log', join(profile.base, 'keyring.log'), '--ready', ready],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: 'ignore' });
    await waitFor(() => existsSync(ready) || keyring.exitCode !== null, { message: 'the Secret Service stand-in' });
    assert.equal(keyring.exitCode, null, 'the Secret Service stand-in did not start');
    // The session restore at start-up asks the keychain at once and meets the prompt.
    app = await launch({ profile, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    app.ownsProfile = true;
  });
  after(async () => {
    await app?.quit();
    keyring?.kill('SIGTERM');
    bus?.daemon.kill('SIGTERM');
  });

  test('the page answers while the unlock prompt is open, and the session comes once it is answered', async () => {
    await waitFor(() => log().includes('prompt'), { message: 'the unlock prompt' });
    // A session query waits for the keychain, off the main loop.
    await app.execute(`window.__session = undefined;
      window.__CORVANE__.invoke('get_session').then((v) => { window.__session = v; }, (e) => { window.__session = { error: e }; });`);
    for (let i = 0; i < 5; i++) {
      assert.equal((await app.invoke('plugin:app|version')).ok, true);
      // A command the dashboard does not use itself, so its own calls keep their rate budget.
      assert.deepEqual(await app.invoke('tail_bridge_log', { port: 6999 }), { ok: true, value: [] });
    }
    assert.equal(await app.execute('return document.readyState'), 'complete');
    assert.equal(await app.execute('return window.__session === undefined'), true, 'still waiting for the keychain');
    assert.equal(log().includes('unlocked'), false);
    mkdirSync(ARTIFACTS, { recursive: true });
    await app.screenshot(join(ARTIFACTS, 'locked-keyring-prompt-open.png'));

    keyring.kill('SIGUSR1');  // the user unlocks
    const session = await waitFor(() => app.execute('return window.__session'), { message: 'the session query' });
    assert.equal(session.access_token, record.access_token);
    assert.deepEqual(session.user, { id: 'user-7', email: 'ada@example.com', email_verified: true, created_at: '' });
    // The restore that met the prompt goes on as well: the cached session answers now.
    await waitFor(async () => (await app.invoke('get_session')).value?.access_token === record.access_token,
      { message: 'the restored session' });
    await app.screenshot(join(ARTIFACTS, 'locked-keyring-unlocked.png'));
  });
});
