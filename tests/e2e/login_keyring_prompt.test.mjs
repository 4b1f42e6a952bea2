// The real login keyring, locked, with its real unlock prompt on the virtual
// display: gnome-keyring-daemon and gcr's prompter on a session bus of this
// test, the program run as a user who is not root (nobody). The prompt the
// start raises is dismissed at the prompter; then several (shortened) refresh
// periods pass with no new prompt, although the program keeps reading the
// keyring; and once the keyring is unlocked by another program, answered at
// the prompter with the password, the session comes without a restart.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chownSync, mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, sleep, waitFor } from './harness.mjs';
import { RDNS_PREFIX } from './road-standins.mjs';

const NOBODY = { uid: 65534, gid: 65534 };
const PASSWORD = 'keyring-password';
const PERIOD_MS = 1000;
const ARTIFACTS = join(process.cwd(), 'test-artifacts/e2e');
const b64url = (text) => Buffer.from(text).toString('base64url');

const record = {
  access_token: `${b64url('{"alg":"none"}')}.${b64url('{"sub":"user-9"}')}.sig`,
  refresh_token: 'refresh-9',
  expires_at: Math.floor(Date.now() / 1000) + 86400,
  user_email: 'grace@example.com',
  provider: 'relay',
  supabase_url: null,
  supabase_publishable_key: null,
};

function chownTree(path) {
  chownSync(path, NOBODY.uid, NOBODY.gid);
  if (!statSync(path).isDirectory()) return;
  for (const name of readdirSync(path)) chownTree(join(path, name));
}

// The prompter's windows now shown on the display. An X client can stall for
// a moment at a window's creation; one that does is given up after a while
// (never blocking this process) and asked again.
function promptWindows() {
  return new Promise((res) => {
    const child = spawn('xdotool', ['search', '--onlyvisible', '--name', 'Unlock'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.stdout.on('data', (d) => (out += d));
    child.once('exit', (code) => {
      clearTimeout(timer);
      res(code === null ? null : out.split('\n').filter(Boolean));
    });
  });
}

// Counts every prompt window that appears (each newly seen window id once).
function watchPrompts() {
  const seen = new Set();
  let stopped = false;
  (async () => {
    while (!stopped) {
      for (const w of (await promptWindows()) ?? []) seen.add(w);
      await sleep(100);
    }
  })();
  // add: a window the test found itself (it may close before the next look).
  return { count: () => seen.size, add: (w) => seen.add(w), stop: () => (stopped = true) };
}

// Keys to a window, as xdotool sends them with the window focused.
function keys(window, ...args) {
  const r = spawnSync('xdotool', ['windowfocus', '--sync', window, ...args], { timeout: 20_000 });
  assert.equal(r.status, 0, `xdotool ${args.join(' ')}: ${r.error ?? r.stderr}`);
}
const shownPrompt = async () => {
  const shown = await promptWindows();
  return shown?.length > 0 && shown[0];
};

describe('the real login keyring, locked, with its prompt dismissed', () => {
  let profile;
  let env;
  let bus;
  let keyring;
  let monitor;
  let monitorLog = '';
  let prompts;
  let app;
  let skip = '';

  // A command as nobody on the test's bus; resolves with its output. One that
  // hangs (waiting on a prompt nobody answers, say) fails with what it said.
  const asNobody = (cmd, args, { input, limit = 60_000 } = {}) => new Promise((res, rej) => {
    const child = spawn(cmd, args, { env, ...NOBODY, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), limit);
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.once('error', rej);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      if (code === 0) res(out);
      else rej(new Error(`${cmd} ${args.join(' ')}: ${code ?? signal}\n${out}`));
    });
    if (input !== undefined) {
      child.stdin.on('error', () => {});  // a command that ends without reading: its exit code tells
      child.stdin.end(input);
    }
  });
  const calls = (member) => monitorLog.split('\n').filter((l) => l.startsWith('method call') && l.includes(`member=${member}`)).length;

  before(async () => {
    if (!process.env.DISPLAY) {
      skip = 'no display';
      return;
    }
    profile = makeProfile();
    chownTree(profile.base);
    env = { ...process.env, ...profile.env };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, ...NOBODY, stdio: ['ignore', 'pipe', 'ignore'] });
    env.DBUS_SESSION_BUS_ADDRESS = await new Promise((res, rej) => {
      let out = '';
      bus.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) res(out.split('\n')[0].trim());
      });
      bus.once('exit', () => rej(new Error('dbus-daemon ended')));
    });
    // The prompter is started by the bus: it needs the display.
    await asNobody('dbus-update-activation-environment', ['DISPLAY', 'HOME', 'XDG_RUNTIME_DIR', 'XDG_DATA_HOME']);
    keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
      { env, ...NOBODY, stdio: ['pipe', 'ignore', 'ignore'] });
    keyring.stdin.on('error', () => {});
    keyring.stdin.end(PASSWORD);
    await waitFor(async () => (await asNobody('gdbus', ['call', '--session', '-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus',
      '-m', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'])).includes('true'), { message: 'the keyring daemon' });
    // Until the login keyring it unlocks is the default, a store would ask to create a new keyring.
    await waitFor(async () => (await asNobody('gdbus', ['call', '--session', '-d', 'org.freedesktop.secrets', '-o', '/org/freedesktop/secrets',
      '-m', 'org.freedesktop.Secret.Service.ReadAlias', 'default'])).includes('/collection/login'), { message: 'the login keyring' });
    const service = `${RDNS_PREFIX}launcher`;
    await asNobody('secret-tool', ['store', '--label=Corvane sign-in', 'xdg:schema', service, 'service', service, 'account', 'oauth_tokens'],
      { input: JSON.stringify(record) });
    await asNobody('gdbus', ['call', '--session', '-d', 'org.freedesktop.secrets', '-o', '/org/freedesktop/secrets',
      '-m', 'org.freedesktop.Secret.Service.Lock', "['/org/freedesktop/secrets/collection/login']"]);
    // What reaches the keyring: its searches and the prompts it hands to the prompter.
    monitor = spawn('dbus-monitor', ['--session', "interface='org.freedesktop.Secret.Service'",
      "interface='org.gnome.keyring.internal.Prompter'"], { env, ...NOBODY, stdio: ['ignore', 'pipe', 'ignore'] });
    monitor.stdout.on('data', (d) => (monitorLog += d));
    await sleep(300);
    prompts = watchPrompts();
    app = await launch({
      profile,
      user: NOBODY,
      env: { DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS, CORVANE_TEST_REFRESH_INTERVAL_MS: String(PERIOD_MS) },
    });
  });

  after(async () => {
    prompts?.stop();
    await app?.quit().catch(() => {});
    for (const p of [monitor, keyring, bus]) p?.kill('SIGTERM');
    profile?.remove();
  });

  test('asks once at the start, never again in the background, and restores the session once unlocked elsewhere', async (t) => {
    if (skip) {
      t.skip(skip);
      return;
    }
    const uid = readFileSync(`/proc/${app.pid}/status`, 'utf8').match(/^Uid:\s+(\d+)/m)[1];
    assert.equal(uid, String(NOBODY.uid), 'the program runs as nobody');
    await app.execute(`window.__auth = [];
      window.__CORVANE__.listen('cloud-auth-changed', (e) => window.__auth.push(e.payload));`);

    // The start asks: the keyring's own prompt is on the display. The user cancels it.
    const prompt = await waitFor(shownPrompt, { message: 'the unlock prompt' });
    prompts.add(prompt);
    mkdirSync(ARTIFACTS, { recursive: true });
    keys(prompt, 'key', '--clearmodifiers', 'Escape');
    await waitFor(async () => (await promptWindows())?.length === 0, { message: 'the prompt to close' });
    assert.equal(prompts.count(), 1);
    assert.equal(calls('BeginPrompting'), 1, monitorLog);

    // The page offers the sign-in.
    const button = (text) => `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)}) ?? null`;
    await waitFor(() => app.execute(button('Sign in with Corvane')), { message: 'the sign-in screen' });
    const welcome = await app.execute(button('Skip for now'));
    if (welcome) await app.click(welcome);

    // More than two refresh periods: the program goes on looking at the keyring, and never asks.
    const searches = calls('SearchItems');
    const since = Date.now();
    await waitFor(() => Date.now() - since > 3 * PERIOD_MS && calls('SearchItems') >= searches + 3,
      { interval: 100, message: 'three refresh periods of searches' });
    assert.equal(prompts.count(), 1, 'no new prompt window');
    assert.equal(calls('BeginPrompting'), 1, 'no new prompt asked of the prompter');
    assert.deepEqual(await app.execute('return window.__auth'), []);
    await app.screenshot(join(ARTIFACTS, 'login-keyring-dismissed.png'));

    // Another program unlocks the keyring; the user answers at the prompter with the password.
    const lookup = asNobody('secret-tool', ['lookup', 'service', `${RDNS_PREFIX}launcher`, 'account', 'oauth_tokens']);
    const second = await waitFor(shownPrompt, { message: "the other program's prompt" });
    prompts.add(second);
    keys(second, 'type', '--delay', '30', PASSWORD);
    keys(second, 'key', 'Return');
    assert.equal(JSON.parse(await lookup).access_token, record.access_token);

    // The session comes at once, without a restart and without another prompt.
    const [changed] = await waitFor(async () => {
      const a = await app.execute('return window.__auth');
      return a.length > 0 && a;
    }, { message: 'the restored session' });
    assert.deepEqual(changed, { type: 'Connected', email: 'grace@example.com', provider: 'relay', expires_at: record.expires_at });
    await waitFor(async () => !(await app.execute(button('Sign in with Corvane'))), { message: 'the signed-in page' });
    const session = await app.invoke('get_session');
    assert.equal(session.value?.access_token, record.access_token);
    await app.screenshot(join(ARTIFACTS, 'login-keyring-restored.png'));
    await sleep(2 * PERIOD_MS);
    assert.equal(prompts.count(), 2, 'only the other program asked');
    assert.equal(calls('BeginPrompting'), 2);
  });
});
