// The running half of tests/user-install-check.sh, as the user who installed the program, on their own
// display and session bus: the installed launcher (under WebDriver, started by its full path) shows its
// tray icon from the prefix; "Sign in with Corvane" is pressed (start_relay, with a recording opener in
// place of the browser), and the callback link the browser would hand over is opened with `gio open`.
// GIO starts the installed program named by the desktop entry, which hands the link to the running
// launcher: the account site then sees the token redeemed, and the launch GIO made has ended.
//   node tests/user-install-gio.mjs <prefix> <account site> <work folder>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, waitFor } from './e2e/harness.mjs';
import { startTrayHost } from './e2e/tray-host.mjs';

const [prefix, accounts, work] = process.argv.slice(2);
const STANDIN = resolve(dirname(fileURLToPath(import.meta.url)), '../tools/standin');
const binary = join(prefix, 'bin/corvane-launcher');
const openerLog = join(work, 'opened.log');

// The processes running the installed program.
function running() {
  return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      return readlinkSync(`/proc/${p}/exe`) === binary;
    } catch {
      return false;
    }
  }).map(Number);
}
const redeemed = async () => {
  const requests = await (await fetch(`${accounts}/_standin/requests`)).json();
  return requests.filter((r) => r.target === '/api/auth/relay/redeem').map((r) => JSON.parse(r.body).token);
};

const tray = await startTrayHost(work);
let app;
let failed = false;
const check = async (what, body) => {
  try {
    await body();
    console.log(`ok: ${what}`);
  } catch (e) {
    failed = true;
    console.log(`FAIL: ${what}: ${e.message}`);
  }
};
try {
  app = await launch({
    binary,
    cwd: work,
    env: { CORVANE_ACCOUNT_URL: accounts, CORVANE_OPENER: join(STANDIN, 'recording-opener.sh'), CORVANE_OPENER_LOG: openerLog },
  });
  await check('the tray icon comes from the prefix', () =>
    waitFor(() => readTray()?.IconName && readTray(), { message: 'the tray item' }).then((item) =>
      assert.equal(item.IconName, join(prefix, 'share/corvane-launcher/icons/tray/tray-gray.png'))));

  await check('a callback opened through GIO reaches the running launcher', async () => {
    assert.deepEqual(await app.invoke('start_relay', {}), { ok: true, value: null });
    await waitFor(() => existsSync(openerLog), { message: 'the browser to be asked' });
    // The user's desktop session as it stands: the prefix's data (the desktop entry) first, and the
    // prefix's bin not on PATH.
    const env = { ...app.env, PATH: '/usr/bin:/bin', XDG_DATA_HOME: join(prefix, 'share'), XDG_DATA_DIRS: `${join(prefix, 'share')}:/usr/share` };
    const link = 'corvane://auth/callback?token=gio-callback-1';
    const opened = spawnSync('gio', ['open', link], { env, encoding: 'utf8', timeout: 60_000 });
    assert.equal(opened.status, 0, `gio open: ${opened.stderr}`);
    assert.deepEqual(await waitFor(async () => (await redeemed()).length && redeemed(), { message: 'the redeem' }), ['gio-callback-1']);
    const launchers = await waitFor(() => {
      const now = running();
      return now.length === 1 && now;
    }, { message: `one launcher (running: ${running().join(' ')})` });
    assert.deepEqual(launchers, [app.pid]);
  });
} catch (e) {
  failed = true;
  console.log(`FAIL: ${e.message}`);
} finally {
  await app?.quit().catch(() => {});
  await tray.stop();
}
process.exit(failed ? 1 : 0);

function readTray() {
  const file = join(work, 'tray.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : undefined;
}
