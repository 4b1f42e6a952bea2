// The dashboard road when the network fails, in the real program against the
// stand-in peers (road-standins.mjs): the downloads site stopped, a download
// that stalls and a proxy saved in Settings that does not answer each give a
// network failure with Retry, which succeeds once the site (or the proxy) is
// back, in the install dialog and on What's new; the status bar follows the
// proxy as it is saved and cleared; a check in Settings says when its versions
// are an earlier check's, and an update that cannot reach the site is named
// for what it is.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { fillField, launch, makeProfile, waitFor } from './harness.mjs';
import { clickOn, element, FIND, sees, shot, signInAsNewUser, textOf } from './dashboard_road_finders.mjs';
import { RDNS_PREFIX, startRoad } from './road-standins.mjs';

const EMAIL = 'ada@example.com';

// A loopback port with nothing listening on it (the proxy comes there later).
const freePort = () =>
  new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const dialogText = (app) => textOf(app, 'dialog()');
// Types into the field of this label.
const typeInto = (app, label, value) =>
  fillField(app, `[...document.querySelectorAll('label')].find((l) => l.textContent.trim() === ${JSON.stringify(label)})?.control`, value);
// The failure's title and what it says, as its lines.
const failureOf = (app, { timeout } = {}) =>
  waitFor(() => app.execute(`${FIND} const d = dialog(); const a = d && d.querySelector('[role="alert"]');
    return a ? [...a.querySelectorAll('p')].map((p) => squash(p.textContent)) : null;`), { timeout, message: 'the failure in the dialog' });

// Drume has an update: once the dashboard's update check answers, "Update all"
// appears above the grid and moves every card down. A user clicks Open on the
// settled page; a click aimed before the move lands beside the button.
const gridSettled = (app) =>
  element(app, `button(document, 'Update all (1)')`, 'the update check to place "Update all" above the grid');

describe('the dashboard road when the network fails', () => {
  let dir;
  let road;
  let profile;
  let app;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-road-failures-'));
    road = await startRoad(join(dir, 'peers'));
    profile = makeProfile();
    app = await launch({ profile, env: road.env });
    await signInAsNewUser(app, EMAIL);
  });
  after(async () => {
    await app?.quit();
    profile?.remove();
    await road?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('a stopped downloads site: Install shows a network failure with Retry, which succeeds once the site is back', async () => {
    await road.stopSite();
    await clickOn(app, `button(card('Drume'), 'Open')`, 'Open on the Drume card');
    const failure = await failureOf(app);
    assert.deepEqual(failure, ['Download interrupted', "Couldn't reach the downloads site. Check your connection and retry."]);
    await shot(app, 'install-dialog-site-stopped.png');

    await road.startSite();
    await clickOn(app, `button(dialog(), 'Retry')`, 'Retry');
    await waitFor(() => dialogText(app).then((t) => t && t.includes('Drume is installed and opening now.')), { message: 'the install after Retry' });
    assert.deepEqual(road.installs(), [`${RDNS_PREFIX}drume 0.1.0 x64`]);
    await clickOn(app, `button(dialog(), 'Done')`, 'Done');
  });

  test('with the site stopped, the Settings check says its versions are an earlier check\'s, and Get update names the failure', async () => {
    // 0.2.0 is published and the dashboard's next showing finds it.
    const releases = road.releases();
    releases.channels.stable.latest = '0.2.0';
    releases.channels.stable.releases.unshift({ version: '0.2.0', publishedAt: '2026-12-10T09:00:00Z', notes: '- Faster start-up' });
    road.publish(releases);
    await clickOn(app, `button(document, 'Activity')`, 'the Activity page');
    await sees(app, 'Supervise agent runs across your Corvane products.');
    await clickOn(app, `button(document, 'Products')`, 'back to the products');
    await waitFor(() => textOf(app, `card('Drume')`).then((t) => t && t.includes('Update available')), { message: '"Update available" on Drume' });

    await road.stopSite();
    await app.navigate('app://localhost/settings?tab=general');
    await clickOn(app, `button(document, 'Check for updates')`, 'Check for updates');
    const result = await waitFor(() => textOf(app, `document.querySelector('[data-testid="update-check-result"]')`), { message: 'the check result' });
    assert.match(result, /^Couldn't reach the downloads site\. Check your connection and retry\. Showing the versions an earlier check found\./);
    assert.match(result, /Drume — 0\.2\.0 available/);
    await shot(app, 'settings-check-site-stopped.png');

    await clickOn(app, `button(document, 'Get update')`, 'Get update');
    const summary = await waitFor(() => dialogText(app).then((t) => t && t.includes('Update summary') && t), { message: 'the update summary' });
    assert.match(summary, /Download interrupted — Drume/);
    assert.doesNotMatch(summary, /No download/);
    await shot(app, 'settings-get-update-site-stopped.png');
    await clickOn(app, `button(dialog(), 'Done')`, 'Done');
    await road.startSite();
  });

  test('a proxy saved in Settings that does not answer: the status bar says Proxied at once; Install and What\'s new name the proxy, with Retry, which succeeds once it answers', async () => {
    const port = await freePort();
    await app.navigate('app://localhost/settings?tab=enterprise');
    const egress = () => textOf(app, `document.querySelector('[data-testid="status-egress"]')`);
    await waitFor(async () => (await egress()) === 'Direct', { message: 'the status bar reading Direct' });
    const loaded = await app.execute('return performance.timeOrigin');
    await typeInto(app, 'Host', '127.0.0.1');
    await typeInto(app, 'Port', String(port));
    await clickOn(app, `button(document, 'Save proxy')`, 'Save proxy');
    await sees(app, 'Saved.');
    // The status bar follows the saved record without a reload.
    await waitFor(async () => (await egress()) === 'Proxied', { message: 'the status bar reading Proxied' });
    assert.equal(await app.execute('return performance.timeOrigin'), loaded, 'the same page load');
    await shot(app, 'settings-proxy-saved-status-bar.png');

    await clickOn(app, `button(document, 'Products')`, 'the products');
    await sees(app, `Signed in as ${EMAIL}`);
    await waitFor(() => textOf(app, `card('Sorrin')`).then((t) => t && t.includes('Not installed')), { message: 'the Sorrin card' });
    await clickOn(app, `button(card('Sorrin'), 'Open')`, 'Open on the Sorrin card');
    const proxyFailure = `Couldn't reach the downloads site through the proxy at 127.0.0.1:${port}. Check the proxy in Settings and retry.`;
    assert.deepEqual(await failureOf(app), ['Download interrupted', proxyFailure]);
    await shot(app, 'install-dialog-proxy-dead.png');
    await clickOn(app, `button(dialog(), 'Close')`, 'Close');

    // What's new names the same failure rather than an empty feed.
    await clickOn(app, `document.querySelector('[data-testid="whats-new-button"]')`, "What's new");
    const feedFailure = await waitFor(() => app.execute(`${FIND} const a = document.querySelector('[data-testid="whats-new-feed"] [role="alert"]');
      return a ? [...a.querySelectorAll('p')].map((p) => squash(p.textContent)) : null;`), { message: "the failure on What's new" });
    assert.deepEqual(feedFailure, ['Release notes unavailable', proxyFailure]);
    const feed = await textOf(app, `document.querySelector('[data-testid="whats-new-feed"]')`);
    assert.doesNotMatch(feed, /No release notes/);
    await shot(app, 'whats-new-proxy-dead.png');

    const before = road.installs().length;
    const stopProxy = await road.startProxyAt(port);
    try {
      await clickOn(app, `button(document.querySelector('[data-testid="whats-new-feed"]'), 'Retry')`, 'Retry on What\'s new');
      const drume = await waitFor(() => textOf(app, `document.querySelector('[data-testid="whatsnew-app-drume"]')`).then((t) => t && t.includes('First public build') && t),
        { message: "Drume's release notes through the proxy" });
      assert.match(drume, /Update available — v0\.2\.0/);
      assert.equal(await app.execute(`return !!document.querySelector('[data-testid="whats-new-feed"] [role="alert"]')`), false);
      await shot(app, 'whats-new-proxy-answers.png');

      await clickOn(app, `button(document, 'Products')`, 'the products');
      await gridSettled(app);
      await clickOn(app, `button(card('Sorrin'), 'Open')`, 'Open on the Sorrin card');
      await waitFor(() => dialogText(app).then((t) => t && t.includes('Sorrin is installed and opening now.')), { message: 'the install through the proxy' });
      assert.deepEqual(road.installs().slice(before), [`${RDNS_PREFIX}sorrin 0.2.0 x64`]);
      await clickOn(app, `button(dialog(), 'Done')`, 'Done');
    } finally {
      await stopProxy();
    }

    // Cleared in Settings, the status bar reads Direct again, again without a reload.
    await app.navigate('app://localhost/settings?tab=enterprise');
    await waitFor(async () => (await egress()) === 'Proxied', { message: 'the stored proxy at the next load' });
    const reloaded = await app.execute('return performance.timeOrigin');
    await clickOn(app, `button(document, 'Use direct connection')`, 'Use direct connection');
    await waitFor(async () => (await egress()) === 'Direct', { message: 'the status bar reading Direct' });
    assert.equal(await app.execute('return performance.timeOrigin'), reloaded, 'the same page load');
    assert.equal(await app.execute(`return localStorage.getItem('corvane:launcher:proxy')`), null);
  });

  test('a download that stalls: the dialog says so, with Retry, which succeeds once the site sends again', async () => {
    await app.navigate('app://localhost/');
    await waitFor(() => textOf(app, `card('Brisel')`).then((t) => t && t.includes('Not installed')), { message: 'the Brisel card' });
    await gridSettled(app);
    // Half the installer arrives, then nothing: after the low-speed window the download ends.
    road.holdDownloads();
    try {
      await clickOn(app, `button(card('Brisel'), 'Open')`, 'Open on the Brisel card');
      const failure = await failureOf(app, { timeout: 120_000 });
      assert.deepEqual(failure, ['Download interrupted', 'the download stalled: less than 1 KiB a second arrived for 30 seconds']);
      await shot(app, 'install-dialog-download-stalled.png');
    } finally {
      road.releaseDownloads();
    }
    const before = road.installs().length;
    await clickOn(app, `button(dialog(), 'Retry')`, 'Retry');
    await waitFor(() => dialogText(app).then((t) => t && t.includes('Brisel is installed and opening now.')), { message: 'the install after Retry' });
    assert.deepEqual(road.installs().slice(before), [`${RDNS_PREFIX}brisel 0.2.0 x64`]);
    await clickOn(app, `button(dialog(), 'Done')`, 'Done');
  });
});
