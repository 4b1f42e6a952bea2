// Update notifications in the real program against a slow notification
// service (tools/standin/notification_daemon.py on this test's session bus,
// answering every call 3 s after it came): the window goes on answering while
// the service takes its time, and repeated calls for one update replace the
// notification shown instead of stacking more.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, waitFor } from './harness.mjs';
import { STANDIN } from './road-standins.mjs';

const ARTIFACTS = join(resolve(dirname(fileURLToPath(import.meta.url)), '../..'), 'test-artifacts/e2e');

describe('a slow notification service', () => {
  let app;
  let daemon;
  let profile;
  const notifyLog = () => join(profile.base, 'notifications.log');
  const notifications = () => (existsSync(notifyLog())
    ? readFileSync(notifyLog(), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

  before(async () => {
    profile = makeProfile();
    const ready = join(profile.base, 'notifier.ready');
    daemon = spawn('/usr/bin/python3', [join(STANDIN, 'notification_daemon.py'), '--log', notifyLog(),
      '--caps-file', join(profile.base, 'notifier.caps'), '--ready', ready, '--delay', '3'], { stdio: 'ignore' });
    await waitFor(() => existsSync(ready) || daemon.exitCode !== null, { message: 'the notification service stand-in' });
    assert.equal(daemon.exitCode, null, 'the notification service stand-in did not start');
    app = await launch({ profile });
    app.ownsProfile = true;
  });
  after(async () => {
    await app?.quit();
    daemon?.kill('SIGTERM');
  });

  test('the window keeps answering while the service holds the notification', async () => {
    // A heartbeat in the page: the bare call channel, called back to back, each answer stamped.
    await app.execute(`window.__beats = []; window.__beating = true;
      (async () => {
        while (window.__beating) {
          await window.__CORVANE__.invoke('plugin:app|version');
          window.__beats.push(Date.now() / 1000);
        }
      })();`);
    assert.deepEqual(await app.invoke('notify_update_available', { product: 'Brisel', version: '2.4.0' }), { ok: true, value: null });
    const [shown] = await waitFor(() => notifications().length === 1 && notifications(), { message: 'the notification' });
    const beats = await app.execute('window.__beating = false; return window.__beats;');
    assert.equal(shown.summary, 'Brisel update available');
    assert.equal(shown.body, 'Version 2.4.0 is ready to install.');
    // The service held its Notify call for 3 s (its capability query for 3 s before that); the
    // window answered meanwhile.
    const during = beats.filter((t) => t > shown.received_at && t < shown.answered_at);
    assert.ok(during.length > 0, `no heartbeat while the service held the call (${beats.length} in all)`);
  });

  test('thirty calls for one update leave one notification, another version a new one', async () => {
    const before = notifications().length;
    const answers = await app.executeAsync(`const done = arguments[0];
      const calls = [];
      for (let i = 0; i < 30; i++) calls.push(window.__CORVANE__.invoke('notify_update_available', { product: 'Drume', version: '1.3.0' }));
      calls.push(window.__CORVANE__.invoke('notify_update_available', { product: 'Drume', version: '1.4.0' }));
      Promise.allSettled(calls).then((r) => done(r.map((x) => x.status === 'fulfilled' ? x.value : 'failed: ' + x.reason)));`);
    assert.deepEqual(answers, new Array(31).fill(null));
    // The newer version was asked for last, so it is the last one the service gets.
    await waitFor(() => notifications().some((n) => n.body === 'Version 1.4.0 is ready to install.'), {
      message: 'the notification of the newer version',
    });
    const sent = notifications().slice(before);
    const older = sent.filter((n) => n.body === 'Version 1.3.0 is ready to install.');
    const newer = sent.filter((n) => n.body === 'Version 1.4.0 is ready to install.');
    assert.ok(older.length >= 1);
    assert.equal(new Set(older.map((n) => n.id)).size, 1, 'each later one replaced the first');
    assert.equal(newer.length, 1);
    assert.notEqual(newer[0].id, older[0].id);
    assert.equal(new Set(sent.map((n) => n.id)).size, 2, 'two notifications shown');
    mkdirSync(ARTIFACTS, { recursive: true });
    await app.screenshot(join(ARTIFACTS, 'slow-notifications.png'));
  });
});
