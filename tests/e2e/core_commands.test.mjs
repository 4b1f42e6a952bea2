// Core commands through the real page: the rate check against open_external_url,
// install detection from .desktop files, and what reaches the system opener
// (tools/standin/recording-opener.sh stands in for xdg-open).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, beforeEach, describe, test } from 'node:test';

import { launch, makeProfile, sleep } from './harness.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const OPENER = join(ROOT, 'tools/standin/recording-opener.sh');
// The build's reverse-DNS prefix (CMake's CORVANE_RDNS_PREFIX, shipped value by default).
const PREFIX = process.env.CORVANE_TEST_RDNS_PREFIX || 'com.corvane.ai.';

describe('core commands', () => {
  let app;
  let openerLog;

  before(async () => {
    const profile = makeProfile();
    openerLog = join(profile.base, 'opened.log');
    // One product "installed" for this desktop: its .desktop file in the user's data folder.
    const apps = join(profile.env.XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    writeFileSync(join(apps, `${PREFIX}sorrin.desktop`), '[Desktop Entry]\nType=Application\nName=Sorrin\n');
    app = await launch({
      profile,
      env: {
        CORVANE_OPENER: OPENER,
        CORVANE_OPENER_LOG: openerLog,
        CORVANE_DOCS_URL: 'https://docs.example.test/guide',
      },
    });
    app.ownsProfile = true;
  });
  after(async () => {
    await app?.quit();
  });
  beforeEach(() => {
    writeFileSync(openerLog, '');
  });

  const opened = () => (existsSync(openerLog) ? readFileSync(openerLog, 'utf8') : '');

  // Eleven calls started together from the page; answers in call order.
  const burst = (cmd, argsList) =>
    app.executeAsync(
      `const [cmd, argsList, done] = arguments;
       Promise.all(argsList.map((a) => window.__CORVANE__.invoke(cmd, a).then(
         (v) => ({ ok: true, value: v === undefined ? null : v }), (e) => ({ ok: false, error: e }))))
         .then(done);`,
      cmd,
      argsList,
    );

  test('the eleventh get_session within a second is refused while eleven open_external_url calls all open', async () => {
    // The dashboard asks get_session itself when it is shown: the burst runs on a
    // page that holds no session, once the window of that call has passed.
    await app.navigate('app://localhost/sign-in');
    await sleep(1100);
    const sessions = await burst('get_session', Array.from({ length: 11 }, () => ({})));
    const refusal = 'rate-limited: max 10 calls/sec for `get_session`';
    sessions.slice(0, 10).forEach((r, i) => assert.notEqual(r.error, refusal, `call ${i + 1}`));
    assert.deepEqual(sessions[10], { ok: false, error: refusal });

    const urls = Array.from({ length: 11 }, (_, i) => `http://127.0.0.1:9/page/${i}`);
    const opens = await burst('open_external_url', urls.map((url) => ({ url })));
    assert.deepEqual(opens, urls.map(() => ({ ok: true, value: null })));
    assert.equal(opened(), urls.map((u) => `${u}\n`).join(''));
  });

  test('is_installed answers from the .desktop files of the data folders', async () => {
    assert.deepEqual(await app.invoke('is_installed', { bundleId: `${PREFIX}sorrin` }), { ok: true, value: 'installed' });
    assert.deepEqual(await app.invoke('is_installed', { bundleId: `${PREFIX}drume` }), { ok: true, value: 'not-installed' });
    assert.deepEqual(await app.invoke('is_installed', { bundleId: `${PREFIX}sorrin"` }), { ok: true, value: 'unknown' });
    assert.deepEqual(await app.invoke('is_installed', { bundleId: 'org.example.sorrin' }), { ok: true, value: 'unknown' });
    assert.deepEqual(await app.invoke('is_installed', { bundleId: 5 }), {
      ok: false,
      error: 'invalid args `bundleId` for command `is_installed`: invalid type: integer `5`, expected a string',
    });
  });

  test('open_external_url hands the serialised URL to the opener or refuses it', async () => {
    const cases = [
      ['HTTP://LOCALHOST:5173/a b?q=1', { ok: true, value: null }, 'http://localhost:5173/a%20b?q=1'],
      ['https://DOCS.example.test/guide#start', { ok: true, value: null }, 'https://docs.example.test/guide#start'],
      ['https://localhost/', { ok: false, error: 'URL host is not in the external allowlist' }, null],
      ['https://evil.example.test/', { ok: false, error: 'URL host is not in the external allowlist' }, null],
      ['file:///etc/passwd', { ok: false, error: 'URL host is not in the external allowlist' }, null],
      ['not a url', { ok: false, error: 'Invalid URL: relative URL without a base' }, null],
    ];
    for (const [url, answer, target] of cases) {
      writeFileSync(openerLog, '');
      assert.deepEqual(await app.invoke('open_external_url', { url }), answer, url);
      assert.equal(opened(), target ? `${target}\n` : '', url);
    }
  });

  test('open_product_url opens product schemes only', async () => {
    const cases = [
      ['CORVANE-SORRIN://open?doc=a b', { ok: true, value: null }, 'corvane-sorrin://open?doc=a%20b'],
      ['corvane://auth/callback?token=t', { ok: false, error: 'Refused: scheme `corvane` is not a Corvane product scheme' }, null],
      ['corvane-vantre://', { ok: false, error: 'Refused: scheme `corvane-vantre` is not a Corvane product scheme' }, null],
      ['sorrin', { ok: false, error: 'Invalid URL: relative URL without a base' }, null],
    ];
    for (const [url, answer, target] of cases) {
      writeFileSync(openerLog, '');
      assert.deepEqual(await app.invoke('open_product_url', { url }), answer, url);
      assert.equal(opened(), target ? `${target}\n` : '', url);
    }
  });
});
