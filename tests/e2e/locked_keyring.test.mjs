// A locked keyring in the real program: the Secret Service (a stand-in that
// speaks its D-Bus protocol on a bus of this test) holds its unlock prompt
// open, and the window goes on answering; once the prompt is answered, the
// stored session arrives. Every read made while the prompt is open shares one
// prompt, and a sign-out made meanwhile wins over all of them.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, startBus, waitFor } from './harness.mjs';
import { RDNS_PREFIX, STANDIN } from './road-standins.mjs';

const ARTIFACTS = join(resolve(dirname(fileURLToPath(import.meta.url)), '../..'), 'test-artifacts/e2e');
const b64url = (text) => Buffer.from(text).toString('base64url');

const record = {
  access_token: `${b64url('{"alg":"none"}')}.${b64url('{"sub":"user-7"}')}.sig`,
  refresh_token: 'refresh-7',
  expires_at: Math.floor(Date.now() / 1000) + 86400,
  user_email: 'ada@example.com',
  provider: 'relay',
  supabase_url: null,
  supabase_publishable_key: null,
};

// A private bus with the Secret Service stand-in holding `record`, and the
// program on it (the session restore at start-up asks the keychain at once and
// meets the prompt). `envOf(profile)` is added to the program's environment.
async function launchLocked(envOf = () => ({})) {
  const profile = makeProfile();
  const bus = await startBus();
  writeFileSync(join(profile.base, 'record.json'), JSON.stringify(record));
  const ready = join(profile.base, 'keyring.ready');
  const logFile = join(profile.base, 'keyring.log');
  const keyring = spawn('/usr/bin/python3', [join(STANDIN, 'secret_service.py'), '--service', `${RDNS_PREFIX}launcher`,
    '--account', 'oauth_tokens', '--secret-file', join(profile.base, 'record.json'),
    '--log', logFile, '--ready', ready],
  { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: 'ignore' });
  await waitFor(() => existsSync(ready) || keyring.exitCode !== null, { message: 'the Secret Service stand-in' });
  assert.equal(keyring.exitCode, null, 'the Secret Service stand-in did not start');
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address, ...envOf(profile) };
  const log = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8').split('\n').filter(Boolean) : []);
  // A launch that fails must not leave the stand-ins running: they would keep
  // this test file from ever ending.
  const standinsDown = () => {
    keyring.kill('SIGTERM');
    bus.daemon.kill('SIGTERM');
  };
  let app;
  try {
    app = await launch({ profile, env });
  } catch (e) {
    standinsDown();
    profile.remove();
    throw e;
  }
  const locked = {
    app,
    profile,
    keyring,
    log,
    prompts: () => log().filter((l) => l === 'prompt').length,
    // The program again, with the same profile and the same keyring.
    async restart() {
      await locked.app.quit();
      locked.app = null;
      locked.app = await launch({ profile, env });
      return locked.app;
    },
    async stop() {
      await locked.app?.quit();
      standinsDown();
      profile.remove();
    },
  };
  return locked;
}

// Starts `count` get_session calls in the page; their outcomes land in window.__sessions.
const START_READS = `const count = arguments[0];
  window.__sessions = new Array(count).fill(undefined);
  for (let i = 0; i < count; i++) {
    window.__CORVANE__.invoke('get_session').then((v) => { window.__sessions[i] = { value: v }; },
      (e) => { window.__sessions[i] = { error: String(e) }; });
  }`;

// Waits for the sign-in screen (the session's answer was null), past the
// first-run welcome, and saves a screenshot of it.
async function showsSignIn(app, file) {
  const button = (text) => `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)}) ?? null`;
  await waitFor(() => app.execute(button('Sign in with Corvane')), { message: 'the sign-in screen' });
  const skip = await app.execute(button('Skip for now'));
  if (skip) await app.click(skip);
  await waitFor(async () => !(await app.execute(button('Skip for now'))), { message: 'the welcome to close' });
  mkdirSync(ARTIFACTS, { recursive: true });
  await app.screenshot(join(ARTIFACTS, file));
}

describe('a locked keyring', () => {
  let locked;
  let app;
  let keyring;
  const log = () => locked.log().join('\n');

  before(async () => {
    locked = await launchLocked();
    ({ app, keyring } = locked);
  });
  after(async () => {
    await locked?.stop();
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

describe('a locked keyring whose prompt is dismissed', () => {
  let locked;
  let trace;

  before(async () => {
    // The trace names every call as it reaches the main loop: the pages' own session queries among them.
    locked = await launchLocked((profile) => ({ CORVANE_STARTUP_TRACE: (trace = join(profile.base, 'trace')) }));
  });
  after(async () => {
    await locked?.stop();
  });

  test('the shipped pages and many more reads raise one prompt, and all answer null when it is dismissed', async () => {
    const { app, keyring } = locked;
    await waitFor(() => locked.prompts() === 1, { message: 'the unlock prompt' });
    const pageReads = () => (existsSync(trace) ? readFileSync(trace, 'utf8').split('\n').filter((l) => l.endsWith(' call get_session')).length : 0);
    // The dashboard asks for the session as it mounts.
    await waitFor(() => pageReads() >= 1, { message: "the page's session query" });
    await app.execute(START_READS, 8);
    // Once this answers, the main loop has taken every call made before it.
    assert.equal((await app.invoke('plugin:app|version')).ok, true);
    assert.deepEqual(await app.execute('return window.__sessions'), new Array(8).fill(null));

    keyring.kill('SIGUSR2');  // the user dismisses the prompt
    const sessions = await waitFor(async () => {
      const s = await app.execute('return window.__sessions');
      // A second prompt would hold the reads that raised it.
      return (s.every((x) => x !== null) || locked.prompts() > 1) && s;
    }, { message: 'the session queries' });
    assert.equal(locked.prompts(), 1, locked.log().join(', '));
    assert.deepEqual(sessions, new Array(8).fill({ value: null }));
    // The page's own query has its answer too.
    await showsSignIn(app, 'locked-keyring-dismissed.png');
    assert.equal(locked.prompts(), 1, locked.log().join(', '));
  });
});

describe('a sign-out while a locked keyring is being read', () => {
  let locked;

  before(async () => {
    locked = await launchLocked();
  });
  after(async () => {
    await locked?.stop();
  });

  test('wins: the read under way answers null and the session does not come back', async () => {
    const { app, keyring } = locked;
    await waitFor(() => locked.prompts() === 1, { message: 'the unlock prompt' });
    await app.execute(START_READS, 1);
    await app.execute(`window.__signedOut = undefined;
      window.__CORVANE__.invoke('sign_out').then((v) => { window.__signedOut = { value: v }; },
        (e) => { window.__signedOut = { error: String(e) }; });`);
    assert.equal((await app.invoke('plugin:app|version')).ok, true);

    keyring.kill('SIGUSR1');  // the user unlocks
    const signedOut = await waitFor(() => app.execute('return window.__signedOut'), { message: 'the sign-out' });
    assert.deepEqual(signedOut, { value: null });
    const [held] = await waitFor(async () => {
      const s = await app.execute('return window.__sessions');
      return s[0] !== null && s;
    }, { message: 'the session query' });
    assert.deepEqual(held, { value: null });
    assert.ok(locked.log().includes('deleted'), locked.log().join(', '));
    // Nothing brings it back: not the restore that met the same prompt, nor the pages' own queries.
    await showsSignIn(app, 'locked-keyring-signed-out.png');
    assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
  });
});

describe('a sign-out behind a locked keyring whose prompt is dismissed', () => {
  let locked;

  before(async () => {
    locked = await launchLocked();
  });
  after(async () => {
    await locked?.stop();
  });

  test('answers at once and stands: no read, unlock or restart brings the session back', async () => {
    const { keyring } = locked;
    let app = locked.app;
    const seen = () => locked.log().join(', ');
    // The restore at start-up waits on the prompt; the sign-out does not wait for it.
    await waitFor(() => locked.prompts() === 1, { message: 'the unlock prompt' });
    assert.deepEqual(await app.invoke('sign_out'), { ok: true, value: null });
    assert.deepEqual(locked.log(), ['prompt'], 'answered while the prompt is open');
    assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });

    keyring.kill('SIGUSR2');  // the user dismisses the prompt: the keyring stays locked and refuses the deletion
    await waitFor(() => locked.log().includes('dismissed'), { message: 'the dismissal' });
    assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
    assert.equal(locked.log().includes('deleted'), false, seen());

    // A restart while the record is still there starts signed out, and asks for no unlock.
    app = await locked.restart();
    await showsSignIn(app, 'locked-keyring-signed-out-restarted.png');
    assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
    assert.equal(locked.prompts(), 1, seen());

    // Once the keyring is unlocked (by the user, elsewhere), the record is deleted at once: no read, no restart.
    keyring.kill('SIGUSR1');
    await waitFor(() => locked.log().includes('unlocked'), { message: 'the unlock' });
    await waitFor(() => locked.log().includes('deleted'), { message: 'the record to be deleted' });
    assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
    assert.equal(locked.prompts(), 1, seen());

    // Gone for good: a restart with the keyring unlocked finds nothing to restore.
    app = await locked.restart();
    await showsSignIn(app, 'locked-keyring-record-gone.png');
    assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
  });
});

describe('a locked keyring whose prompt is dismissed, unlocked later by other means', () => {
  let locked;

  before(async () => {
    locked = await launchLocked();
  });
  after(async () => {
    await locked?.stop();
  });

  test('restores the session as soon as the keyring is unlocked, with no prompt of its own', async () => {
    const { app, keyring } = locked;
    await waitFor(() => locked.prompts() === 1, { message: 'the unlock prompt' });
    await app.execute(`window.__auth = [];
      window.__CORVANE__.listen('cloud-auth-changed', (e) => window.__auth.push(e.payload));`);
    keyring.kill('SIGUSR2');  // the user dismisses the prompt
    await waitFor(() => locked.log().includes('dismissed'), { message: 'the dismissal' });
    await showsSignIn(app, 'locked-keyring-dismissed-before-unlock.png');
    assert.deepEqual(await app.execute('return window.__auth'), []);

    // The user unlocks the keyring in its own manager; the program is told by the keyring.
    keyring.kill('SIGUSR1');
    const auth = await waitFor(async () => {
      const a = await app.execute('return window.__auth');
      return a.length > 0 && a;
    }, { message: 'the restored session' });
    assert.deepEqual(auth, [{ type: 'Connected', email: 'ada@example.com', provider: 'relay', expires_at: record.expires_at }]);
    const button = `return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Sign in with Corvane')`;
    await waitFor(async () => !(await app.execute(button)), { message: 'the signed-in page' });
    await app.screenshot(join(ARTIFACTS, 'locked-keyring-unlocked-later.png'));
    assert.equal(locked.prompts(), 1, locked.log().join(', '));
  });
});
