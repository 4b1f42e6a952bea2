// The file `signed-out` in the real program, where the system will not let it
// be written or removed. (a) A sign-out behind a locked keyring whose marker
// cannot be written (a folder holds its name) says so on the Account tab and
// in the tray, and what it says goes once the keyring is unlocked and the
// record deleted. (b) A marker left by an earlier sign-out, in a folder that
// will not let it go, does not end a later sign-in at the next start; a marker
// that nothing can change is said so at the sign-in.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { BINARY, launch, makeProfile, startBus, waitFor } from './harness.mjs';
import { RDNS_PREFIX, STANDIN } from './road-standins.mjs';
import { startTrayHost } from './tray-host.mjs';

const ARTIFACTS = join(resolve(dirname(fileURLToPath(import.meta.url)), '../..'), 'test-artifacts/e2e');
const b64url = (text) => Buffer.from(text).toString('base64url');
const NOT_FINAL_ROW = 'Sign-out will finish when the keyring is unlocked';

const configFolder = (profile) => join(profile.env.XDG_CONFIG_HOME, `${RDNS_PREFIX}launcher`);
const markerOf = (profile) => join(configFolder(profile), 'signed-out');

async function shot(app, file) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await app.screenshot(join(ARTIFACTS, file));
}
const byText = (selector, text) =>
  `return [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)}) ?? null`;
const pageText = (app) => app.execute('return document.body.innerText');

// The first-run welcome stands over every page until it is skipped.
async function skipWelcome(app) {
  const skip = await app.execute(byText('button', 'Skip for now'));
  if (skip) await app.click(skip);
  await waitFor(async () => !(await app.execute(byText('button', 'Skip for now'))), { message: 'the welcome to close' });
}
async function openAccountTab(app) {
  await app.navigate('app://localhost/settings?tab=account');
  await waitFor(() => app.execute('return !!document.querySelector(\'[data-testid="settings-account-tab"]\')'), {
    message: 'the Account tab',
  });
  await skipWelcome(app);
}

describe('(a) a sign-out whose marker cannot be written, behind a locked keyring', () => {
  const record = {
    access_token: `${b64url('{"alg":"none"}')}.${b64url('{"sub":"user-7"}')}.sig`,
    refresh_token: 'refresh-7',
    expires_at: Math.floor(Date.now() / 1000) + 86400,
    user_email: 'ada@example.com',
    provider: 'relay',
    supabase_url: null,
    supabase_publishable_key: null,
  };
  let profile;
  let bus;
  let keyring;
  let tray;
  let app;
  let logFile;
  const log = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8').split('\n').filter(Boolean) : []);

  before(async () => {
    profile = makeProfile();
    // A folder holds the marker's name.
    mkdirSync(markerOf(profile), { recursive: true });
    bus = await startBus();
    writeFileSync(join(profile.base, 'record.json'), JSON.stringify(record));
    const ready = join(profile.base, 'keyring.ready');
    logFile = join(profile.base, 'keyring.log');
    const busEnv = { DBUS_SESSION_BUS_ADDRESS: bus.address };
    keyring = spawn('/usr/bin/python3', [join(STANDIN, 'secret_service.py'), '--service', `${RDNS_PREFIX}launcher`,
      '--account', 'oauth_tokens', '--secret-file', join(profile.base, 'record.json'), '--log', logFile, '--ready', ready],
    { env: { ...process.env, ...busEnv }, stdio: 'ignore' });
    await waitFor(() => existsSync(ready) || keyring.exitCode !== null, { message: 'the Secret Service stand-in' });
    assert.equal(keyring.exitCode, null, 'the Secret Service stand-in did not start');
    tray = await startTrayHost(profile.base, { env: busEnv });
    app = await launch({ profile, env: busEnv });
  });
  after(async () => {
    await app?.quit();
    await tray?.stop();
    keyring?.kill('SIGTERM');
    bus?.daemon.kill('SIGTERM');
    profile?.remove();
  });

  test('the Account tab and the tray say it is not final, and why, until the keyring lets the record go', async () => {
    // Signed in: the user unlocks the keyring that the restore at start-up asked for.
    await waitFor(() => log().includes('prompt'), { message: 'the unlock prompt' });
    keyring.kill('SIGUSR1');
    await waitFor(() => tray.statusLine() === 'Signed in to Corvane', { message: 'the tray signed in' });
    await openAccountTab(app);
    await waitFor(() => app.execute('return document.querySelector(\'[data-testid="account-email"]\')?.textContent'),
      { message: 'the signed-in e-mail' });

    // The keyring is locked again (the screen locker, say), and the user signs out.
    const locked = spawnSync('/usr/bin/python3', ['-c', `import dbus
s = dbus.Interface(dbus.SessionBus().get_object("org.freedesktop.secrets", "/org/freedesktop/secrets"), "org.freedesktop.Secret.Service")
s.Lock([dbus.ObjectPath("/org/freedesktop/secrets/collection/login")])`], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
    assert.equal(locked.status, 0, String(locked.stderr));
    await app.click(await app.execute(byText('[data-testid="settings-account-tab"] button', 'Sign out')));

    const reason = `${markerOf(profile)} is a folder`;
    const notice = await waitFor(async () => {
      const text = await pageText(app);
      return text.includes('Sign-out not final yet') && text;
    }, { message: 'the notice that the sign-out is not final' });
    assert.ok(notice.includes("You're not signed in."), notice);
    assert.ok(notice.includes('The sign-out will finish when the keyring is unlocked.'), notice);
    assert.ok(notice.includes(`could not record the sign-out: ${reason}.`), notice);
    await waitFor(() => tray.menu().some((e) => e.label === NOT_FINAL_ROW && !e.enabled), {
      message: `the tray row (menu: ${JSON.stringify(tray.menu())})`,
    });
    assert.equal(tray.statusLine(), 'Not signed in');
    assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
    assert.equal(log().includes('deleted'), false, log().join(', '));
    await shot(app, 'sign-out-not-final.png');

    // The keyring is unlocked: the record goes at the next read, and so does the notice.
    keyring.kill('SIGUSR1');
    await waitFor(() => log().filter((l) => l === 'unlocked').length === 2, { message: 'the unlock' });
    await waitFor(async () => {
      assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
      return log().includes('deleted');
    }, { interval: 250, message: 'the record to be deleted' });
    await waitFor(async () => !(await pageText(app)).includes('Sign-out not final yet'), { message: 'the notice to go' });
    await waitFor(() => !tray.menu().some((e) => e.label === NOT_FINAL_ROW), { message: 'the tray row to go' });
    assert.ok((await pageText(app)).includes("You're not signed in."));
    await shot(app, 'sign-out-final.png');
  });
});

// A stand-in server of tools/standin/, on 127.0.0.1; resolves once its port is known.
async function startSite(dir) {
  const portFile = join(dir, 'account_site.port');
  const child = spawn(process.execPath, [join(STANDIN, 'account_site.mjs'), '--port-file', portFile], { stdio: 'ignore' });
  const port = await waitFor(() => existsSync(portFile) && Number(readFileSync(portFile, 'utf8')), { message: 'the account site' });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    config: (values) => fetch(`${base}/_standin/config`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(values),
    }).then((r) => r.json()),
    stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once('exit', r), child.kill('SIGTERM')))),
  };
}

// Makes `path` unchangeable: immutable for root (whom permissions do not stop),
// read-only for anyone else. False where the file system will not.
function freeze(path, on) {
  if (process.getuid() === 0) return spawnSync('chattr', [on ? '+i' : '-i', path]).status === 0;
  return spawnSync('chmod', [on ? 'a-w' : 'u+w', path]).status === 0;
}

describe('(b) a marker of an earlier sign-out that its folder will not let go', () => {
  let dir;
  let site;
  let profile;
  let env;
  const frozen = [];

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-marker-'));
    site = await startSite(dir);
    await site.config({ token: 'relay-token-1', expires_in: 3600 });
    profile = makeProfile();
    env = {
      CORVANE_ACCOUNT_URL: site.base,
      CORVANE_OPENER: join(STANDIN, 'browser-opener.sh'),
      CORVANE_BROWSER_LAUNCH: BINARY,
      CORVANE_BROWSER_LOG: join(dir, 'callbacks.log'),
    };
    // An earlier run's sign-out, whose marker stayed.
    mkdirSync(configFolder(profile), { recursive: true });
    writeFileSync(markerOf(profile), 'signed-out\n');
  });
  after(async () => {
    for (const p of frozen.reverse()) freeze(p, false);
    await site?.stop();
    profile?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const signInOnThePage = async (app) => {
    await app.navigate('app://localhost/');
    await waitFor(() => app.execute(byText('button', 'Sign in with Corvane')), { message: 'the sign-in screen' });
    await skipWelcome(app);
    await app.click(await app.execute(byText('button', 'Sign in with Corvane')));
    return waitFor(async () => (await app.invoke('get_session')).value, { interval: 250, message: 'the session' });
  };

  test('a later sign-in stays signed in across restarts, and a marker nothing can change is said so', async (t) => {
    if (!freeze(configFolder(profile), true)) {
      t.skip('this file system cannot make a folder unchangeable');
      return;
    }
    frozen.push(configFolder(profile));

    let app = await launch({ profile, env });
    let session;
    try {
      session = await signInOnThePage(app);
      await openAccountTab(app);
      const text = await pageText(app);
      assert.ok(text.includes('Signed in as'), text);
      assert.equal(text.includes('You will be signed out at the next start'), false, text);
      await shot(app, 'sign-in-over-stale-marker.png');
    } finally {
      await app.quit();
    }
    // The file could not go, so it says the sign-out is over.
    assert.equal(readFileSync(markerOf(profile), 'utf8'), 'ended\n');

    // The next start keeps the new sign-in.
    app = await launch({ profile, env });
    try {
      const restored = await waitFor(async () => (await app.invoke('get_session')).value, { interval: 250, message: 'the restored session' });
      assert.equal(restored.access_token, session.access_token);
      await app.navigate('app://localhost/');
      await waitFor(async () => !(await pageText(app)).includes('Sign in with Corvane') && (await pageText(app)).length > 0,
        { message: 'the dashboard' });
      await shot(app, 'signed-in-after-restart.png');

      // Sign out (the keyring deletes the record), then make the marker itself unchangeable as it stands.
      await openAccountTab(app);
      await app.click(await app.execute(byText('[data-testid="settings-account-tab"] button', 'Sign out')));
      await waitFor(async () => (await pageText(app)).includes("You're not signed in."), { message: 'signed out' });
    } finally {
      await app.quit();
    }
    freeze(configFolder(profile), false);
    writeFileSync(markerOf(profile), 'signed-out\n');
    for (const p of [markerOf(profile), configFolder(profile)]) {
      assert.ok(freeze(p, true));
      frozen.push(p);
    }

    // A sign-in now cannot end the marker, and the Account tab says so.
    app = await launch({ profile, env });
    try {
      await site.config({ token: 'relay-token-2' });
      await signInOnThePage(app);
      await openAccountTab(app);
      const text = await waitFor(async () => {
        const t = await pageText(app);
        return t.includes('You will be signed out at the next start') && t;
      }, { message: 'the stale-marker notice' });
      assert.ok(text.includes(`could not remove ${markerOf(profile)}:`), text);
      await shot(app, 'sign-in-stale-marker.png');
    } finally {
      await app.quit();
    }
  });
});
