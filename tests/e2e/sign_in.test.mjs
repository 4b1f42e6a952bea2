// Sign-in end to end through the real page, the real keychain (the session's
// gnome-keyring) and the real program: start_relay opens the stand-in account
// site's relay page in the simulated browser (tools/standin/browser-opener.sh),
// whose callback reaches the running program through a second launch; the
// token is redeemed, the page hears "cloud-auth-changed" and get_session
// answers; a restart restores the session, an expired record is refreshed at
// start by the stand-in authentication service, and sign_out removes the item.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { BINARY, launch, makeProfile, waitFor } from './harness.mjs';
import { startTrayHost } from './tray-host.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const STANDIN = join(ROOT, 'tools/standin');
const SHOTS = join(ROOT, 'test-artifacts/e2e');

// A stand-in server of tools/standin/, on 127.0.0.1; resolves once its port is known.
async function startStandin(script, dir) {
  const portFile = join(dir, `${script}.port`);
  const child = spawn(process.execPath, [join(STANDIN, script), '--port-file', portFile], { stdio: 'ignore' });
  const port = await waitFor(() => existsSync(portFile) && Number(readFileSync(portFile, 'utf8')), {
    message: `${script} to listen`,
  });
  const base = `http://127.0.0.1:${port}`;
  const control = async (method, path, body) => {
    const res = await fetch(`${base}/_standin/${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.json();
  };
  return {
    base,
    config: (values) => control('POST', 'config', values),
    requests: () => control('GET', 'requests'),
    stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once('exit', r), child.kill('SIGTERM')))),
  };
}

describe('sign-in through the browser and the deep link', () => {
  let dir;
  let site;
  let service;
  let tray;
  let profile;
  let env;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-sign-in-'));
    site = await startStandin('account_site.mjs', dir);
    service = await startStandin('auth_service.mjs', dir);
    await site.config({ supabase_url: service.base, publishable_key: 'e2e-key', token: 'relay-token-1' });
    tray = await startTrayHost(dir);
    profile = makeProfile();
    env = {
      CORVANE_ACCOUNT_URL: site.base,
      CORVANE_OPENER: join(STANDIN, 'browser-opener.sh'),
      CORVANE_BROWSER_LAUNCH: BINARY,
      CORVANE_BROWSER_LOG: join(dir, 'callbacks.log'),
    };
  });
  after(async () => {
    await site?.stop();
    await service?.stop();
    await tray?.stop();
    profile?.remove();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Records what the page hears of both events.
  const listen = (app) =>
    app.executeAsync(`const done = arguments[0];
      window.__heard = [];
      Promise.all(['cloud-auth-changed', 'session-changed'].map((name) =>
        window.__CORVANE__.listen(name, (e) => window.__heard.push({ name, payload: e.payload }))))
        .then(() => done(true), (e) => done(String(e)));`);
  const heard = (app) => app.execute('return window.__heard');
  // get_session polled at a pace the rate check allows.
  const sessionWhere = async (app, cond, message) =>
    (
      await waitFor(
        async () => {
          const r = await app.invoke('get_session');
          return r.ok && cond(r.value) ? { value: r.value } : false;
        },
        { interval: 250, message },
      )
    ).value;
  const redeems = async () => (await site.requests()).filter((r) => r.target === '/api/auth/relay/redeem');

  const signIn = async (app, redirectAfter) => {
    assert.equal(await listen(app), true);
    assert.deepEqual(await app.invoke('start_relay', { redirectAfter }), { ok: true, value: null });
    return waitFor(async () => (await heard(app)).find((e) => e.name === 'cloud-auth-changed'), {
      message: '"cloud-auth-changed" after the callback',
    });
  };

  test('sign in, restart, refresh at start, sign out', async () => {
    // 1. Signed out at first.
    let app = await launch({ profile, env });
    try {
      assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
      await waitFor(() => tray.statusLine() === 'Not signed in', { message: 'the tray signed out' });

      const changed = await signIn(app, '/dashboard');
      assert.equal(changed.payload.type, 'Connected');
      assert.equal(changed.payload.email, 'ada@example.com');
      assert.equal(changed.payload.provider, 'relay');

      const starts = (await site.requests()).filter((r) => r.target.startsWith('/auth/relay/start'));
      assert.deepEqual(starts.map((r) => r.target), [
        '/auth/relay/start?scheme=corvane&redirect=corvane%3A%2F%2Fauth%2Fcallback&next=%2Fdashboard',
      ]);
      assert.equal(readFileSync(env.CORVANE_BROWSER_LOG, 'utf8'), 'corvane://auth/callback?token=relay-token-1\n');
      const sent = await redeems();
      assert.equal(sent.length, 1);
      assert.deepEqual(JSON.parse(sent[0].body), { token: 'relay-token-1' });

      await waitFor(async () => (await heard(app)).some((e) => e.name === 'session-changed'), {
        message: '"session-changed"',
      });
      const session = await sessionWhere(app, (v) => v !== null, 'the session');
      assert.deepEqual(session.user, { id: 'user-1', email: 'ada@example.com', email_verified: true, created_at: '' });
      assert.ok(session.expires_at > Date.now() / 1000);
      await waitFor(() => tray.statusLine() === 'Signed in to Corvane', { message: 'the tray signed in' });
      var firstToken = session.access_token;
    } finally {
      await app.quit();
    }

    // 2. A restart with the same keychain restores the session without a new sign-in.
    app = await launch({ profile, env });
    try {
      const restored = await sessionWhere(app, (v) => v !== null, 'the restored session');
      assert.equal(restored.access_token, firstToken);
      assert.equal((await redeems()).length, 1);
      await waitFor(() => tray.statusLine() === 'Signed in to Corvane', { message: 'the tray signed in' });

      // A second sign-in whose tokens have already expired when they are stored.
      await site.config({ token: 'relay-token-2', expires_in: -60 });
      const changed = await signIn(app, '/');
      assert.equal(changed.payload.type, 'Connected');
      assert.ok(changed.payload.expires_at < Date.now() / 1000);
      // An expired record is no session for the page.
      await sessionWhere(app, (v) => v === null, 'no session for the expired record');
    } finally {
      await app.quit();
    }

    // 3. At the next start the expired record is refreshed with the authentication service.
    app = await launch({ profile, env });
    try {
      const renewed = await sessionWhere(app, (v) => v !== null, 'the refreshed session');
      const refreshes = (await service.requests()).filter((r) => r.target === '/auth/v1/token?grant_type=refresh_token');
      assert.equal(refreshes.length, 1);
      assert.equal(refreshes[0].headers.apikey, 'e2e-key');
      assert.deepEqual(JSON.parse(refreshes[0].body), { refresh_token: 'refresh-2' });
      assert.ok(renewed.expires_at > Date.now() / 1000);
      assert.equal(renewed.user.email, 'ada@example.com');

      // 4. sign_out: the page hears both events, the session is gone.
      assert.equal(await listen(app), true);
      assert.deepEqual(await app.invoke('sign_out'), { ok: true, value: null });
      await waitFor(async () => (await heard(app)).length >= 2, { message: 'the sign-out events' });
      assert.deepEqual((await heard(app)).slice(0, 2), [
        { name: 'cloud-auth-changed', payload: { type: 'Disconnected' } },
        { name: 'session-changed', payload: null },
      ]);
      assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
      await waitFor(() => tray.statusLine() === 'Not signed in', { message: 'the tray signed out' });
      // The keyring deleted the record, so the sign-out has done its work: nothing of it stays behind.
      await waitFor(() => profile.configFolder() && !existsSync(join(profile.configFolder(), 'signed-out')), {
        message: 'the sign-out to be done',
      });
    } finally {
      await app.quit();
    }

    // 5. The keychain item is gone: a restart finds nothing to restore or refresh.
    app = await launch({ profile, env });
    try {
      assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });
      assert.equal((await service.requests()).length, 1);
    } finally {
      await app.quit();
    }
  });

  test('a callback with no sign-in pending is ignored', async () => {
    const app = await launch({ profile, env });
    try {
      await site.config({ token: 'relay-token-3', expires_in: 3600 });
      const before = (await redeems()).length;
      const second = await app.launchAgain(['corvane://auth/callback?token=relay-token-3']);
      assert.equal(second.code, 0);
      // Then a real sign-in: only its own callback is redeemed.
      await site.config({ token: 'relay-token-4' });
      const changed = await signIn(app, '/');
      assert.equal(changed.payload.type, 'Connected');
      const sent = (await redeems()).slice(before);
      assert.deepEqual(sent.map((r) => JSON.parse(r.body).token), ['relay-token-4']);
      assert.deepEqual(await app.invoke('sign_out'), { ok: true, value: null });
    } finally {
      await app.quit();
    }
  });

  // Last: the site's scripted refusal stays for every later redeem.
  test('a callback the account site refuses shows its reason on the sign-in card, also after a reload', async () => {
    const app = await launch({ profile, env });
    try {
      await app.execute(`history.pushState(null, '', '/sign-in'); window.dispatchEvent(new Event('corvane:navigate'));`);
      const card = (what) => app.execute(`const s = document.querySelector('[data-testid="sign-in-screen"]');
        if (!s) return null;
        const note = s.querySelector('[data-testid="sign-in-note"]');
        return ({ alert: s.querySelector('[role="alert"]')?.textContent ?? null, host: note && !note.dataset.pending ? note.querySelector('code').textContent : null })[arguments[0]];`, what);
      // The note names the account site this run opens, not the built-in one.
      const host = new URL(site.base).host;
      await waitFor(async () => (await card('host')) === host, { message: `the note to name ${host}` });

      await fetch(`${site.base}/_standin/reply`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ route: '/api/auth/relay/redeem', status: 401, body: JSON.stringify({ ok: false, error: { code: 'invalid_token', message: 'Sign-in link expired' } }) }),
      });
      const before = (await redeems()).length;
      await app.execute(`document.querySelector('[data-testid="sign-in-button"]').click()`);
      const shown = await waitFor(() => card('alert'), { message: 'the refusal on the card' });
      assert.equal(shown, 'Authentication failed: Sign-in link expired');
      assert.equal((await redeems()).length, before + 1, 'the callback was redeemed, and refused');
      assert.deepEqual(await app.invoke('get_session'), { ok: true, value: null });

      // A page shown after the event still says it: the core kept the reason. (The first-visit
      // welcome is put behind, so the screenshot shows the card.)
      await app.execute('localStorage.setItem("corvane:launcher:first-visit-seen", "1"); location.reload()');
      await waitFor(async () => (await card('alert')) === 'Authentication failed: Sign-in link expired', { message: 'the refusal after a reload' });
      assert.equal(await card('host'), host);
      mkdirSync(SHOTS, { recursive: true });
      await app.screenshot(join(SHOTS, 'sign-in-refused.png'));
    } finally {
      await app.quit();
    }
  });
});
