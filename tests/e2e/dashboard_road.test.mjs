// The dashboard's road through the real program, against stand-ins of every
// peer on the loopback host (road-standins.mjs): the web view reading the
// manifests from the stand-in downloads site as https://downloads.<root
// domain> (through the loopback proxy, with the test authority, which the
// program accepts only under --automation), the native fetch and download
// through a stored proxy, and the installing opener.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { answerSaveDialog } from './file-chooser.mjs';
import { launch, makeProfile, waitFor } from './harness.mjs';
import { clickOn, element, FIND, pageText, sees, shot, textOf } from './dashboard_road_finders.mjs';
import { DOWNLOADS_HOST, RDNS_PREFIX, STANDIN, startRoad } from './road-standins.mjs';

let dir;
let road;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'corvane-road-'));
  road = await startRoad(join(dir, 'peers'), { notifications: true });
});
after(async () => {
  await road?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// GET from the page itself (the web view's own network stack).
const pageFetch = (app, url) =>
  app.executeAsync(`const [url, done] = arguments;
    fetch(url, { cache: 'no-store' }).then(
      async (r) => done({ status: r.status, body: await r.text() }),
      (e) => done({ error: String(e) }));`, url);

describe('the web view and the core reach the stand-in downloads site', () => {
  let app;
  let profile;
  before(async () => {
    profile = makeProfile();
    app = await launch({ profile, env: road.env });
  });
  after(async () => {
    await app?.quit();
    profile?.remove();
  });

  test('the page reads both channels\' manifests as a maker host, through the proxy, across origins', async () => {
    for (const channel of ['stable', 'beta']) {
      for (const file of ['latest.json', 'release-history.json']) {
        const url = `https://${DOWNLOADS_HOST}/${channel}/${file}`;
        const r = await pageFetch(app, url);
        assert.equal(r.status, 200, `${url}: ${JSON.stringify(r)}`);
        const doc = JSON.parse(r.body);
        assert.equal(doc.schemaVersion, 2);
        assert.ok(doc.releases.length > 0);
        for (const a of doc.releases.flatMap((rel) => rel.artifacts)) {
          assert.equal(a.url, `https://${DOWNLOADS_HOST}/artifacts/${a.app}/${doc.releases.find((x) => x.artifacts.includes(a)).version}/${a.filename}`);
        }
      }
    }
    // The requests came from our own origin, through the proxy's tunnel.
    const seen = road.siteRequests().filter((r) => r.target.endsWith('/latest.json') || r.target.endsWith('/release-history.json'));
    assert.ok(seen.length >= 4);
    assert.ok(seen.every((r) => r.origin === 'app://localhost' && r.host === DOWNLOADS_HOST), JSON.stringify(seen));
    assert.ok(road.proxyRequests().some((r) => r.method === 'CONNECT' && r.target === `${DOWNLOADS_HOST}:443`));
  });

  test('the manifest lists a Linux artifact of each product whose size and digest are those served', async () => {
    const latest = JSON.parse((await pageFetch(app, `https://${DOWNLOADS_HOST}/stable/latest.json`)).body);
    assert.equal(latest.latest, '0.1.0');
    const rel = latest.releases.find((r) => r.version === latest.latest);
    const keys = [...new Set(rel.artifacts.map((a) => a.app))];
    assert.deepEqual(keys.sort(), ['brisel', 'drume', 'kessary', 'sorrin']);
    const brisel = rel.artifacts.find((a) => a.app === 'brisel' && a.arch === 'x64');
    assert.equal(brisel.platform, 'linux');
    const served = await road.get(new URL(brisel.url).pathname);
    assert.equal(served.status, 200);
    assert.equal(served.body.length, brisel.size);
    assert.equal(road.artifactOf('brisel', '0.1.0').sha256, brisel.sha256);
  });

  test('with a stored proxy: fetch_text, the download, its checksum, the installer and the product URL', async () => {
    const proxy = road.proxyRecord;
    const fetched = await app.invoke('fetch_text', { url: `https://${DOWNLOADS_HOST}/stable/latest.json`, proxy });
    assert.equal(fetched.ok, true, JSON.stringify(fetched));
    const a = JSON.parse(fetched.value).releases[0].artifacts.find((x) => x.app === 'drume' && x.arch === 'x64');

    assert.deepEqual(await app.invoke('is_installed', { bundleId: `${RDNS_PREFIX}drume` }), { ok: true, value: 'not-installed' });
    const before = road.proxyRequests().length;
    const path = await app.invoke('download_artifact', { url: a.url, expectedSize: a.size, filename: a.filename, proxy });
    assert.equal(path.ok, true, JSON.stringify(path));
    assert.ok(road.proxyRequests().slice(before).some((r) => r.method === 'CONNECT'));
    assert.deepEqual(await app.invoke('verify_checksum', { path: path.value, expectedSha256: a.sha256 }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('run_installer', { path: path.value, expectedSha256: a.sha256 }), { ok: true, value: null });
    assert.ok(road.installs().includes(`${RDNS_PREFIX}drume 0.1.0 x64`));
    assert.deepEqual(await app.invoke('is_installed', { bundleId: `${RDNS_PREFIX}drume` }), { ok: true, value: 'installed' });
    assert.deepEqual(await app.invoke('open_product_url', { url: 'corvane-drume://' }), { ok: true, value: null });
    await waitFor(() => road.productOpens().includes('corvane-drume://'), { message: 'the product URL at the opener' });
  });
});

describe('the web view keeps checking certificates', () => {
  test('a stand-in certificate that the test authority did not sign is not accepted', async () => {
    // Another authority's certificate for the same host: the program refuses
    // to accept it, so the site's real certificate stays unknown to the web view.
    const other = join(dir, 'other-certs');
    execFileSync(join(STANDIN, 'make-test-certs.sh'), [other, DOWNLOADS_HOST]);
    const app = await launch({ env: { ...road.env, CORVANE_STANDIN_CERTS: join(other, 'server.pem') } });
    try {
      const r = await pageFetch(app, `https://${DOWNLOADS_HOST}/stable/latest.json`);
      assert.ok(r.error, JSON.stringify(r));
      // The native client, with the test authority, still reads it.
      const native = await app.invoke('fetch_text', { url: `https://${DOWNLOADS_HOST}/stable/latest.json`, proxy: null });
      assert.equal(native.ok, true, JSON.stringify(native));
    } finally {
      await app.quit();
    }
  });
});

// ---- the road as a new user walks it -------------------------------------

const ROOT = new URL('../..', import.meta.url).pathname;
const EMAIL = 'ada@example.com';
const PRODUCT_NAMES = ['Kessary', 'Sorrin', 'Brisel', 'Drume'];
// The dashboard is built by its own change; until it is in the program, the road waits.
const DASHBOARD_LANDED = !/return null;/.test(
  readFileSync(join(ROOT, 'apps/launcher/web/src/pages/Dashboard.tsx'), 'utf8'));

describe('the dashboard road, as a new user', { skip: !DASHBOARD_LANDED && 'the dashboard page is not in the program yet' }, () => {
  let app;
  let profile;
  before(async () => {
    road.forgetInstallsAndOpens();
    profile = makeProfile();
    app = await launch({ profile, env: road.env });
  });
  after(async () => {
    await app?.quit();
    profile?.remove();
  });

  test('signed out, "Sign in with Corvane" goes through the browser and the deep link to the signed-in dashboard', async () => {
    // A first run greets the user; they skip the welcome.
    await element(app, `document.querySelector('[data-testid="welcome-modal"]')`, 'the welcome');
    await clickOn(app, `button(dialog(), 'Skip for now')`, 'Skip for now');
    await waitFor(() => app.execute(`return !document.querySelector('[data-testid="welcome-modal"]')`), { message: 'the welcome to close' });
    await element(app, `button(document, 'Sign in with Corvane')`, 'the sign-in button');
    await shot(app, 'dashboard-signed-out.png');
    await clickOn(app, `button(document, 'Sign in with Corvane')`, 'the sign-in button');
    await sees(app, `Signed in as ${EMAIL}`);
    assert.deepEqual(road.opened().filter((l) => l.includes('/auth/relay/start?')).length, 1);
    for (const name of PRODUCT_NAMES) {
      const text = await waitFor(() => textOf(app, `card(${JSON.stringify(name)})`).then((t) =>
        t && t.includes('Not installed — Open will offer to install') && t), { message: `the ${name} card` });
      assert.match(text, /Open/);
    }
    // The first signed-in dashboard starts the coach tour over the grid; the user
    // skips it with Escape (at the window's first size the mark's buttons lie
    // below the window's edge, out of the pointer's reach).
    await element(app, `button(document, 'Skip tour')`, 'the coach tour');
    await app.pressKey('\uE00C');
    await waitFor(() => app.execute(`${FIND} return !button(document, 'Skip tour');`), { message: 'the tour to close' });
    await shot(app, 'dashboard-signed-in.png');
  });

  test('Open on a product that is not installed runs the install dialog to an installed, opened product', async () => {
    // Every stage caption the dialog shows, in order (watched in the page, so none is missed),
    // and whether the installer had placed the product when "installed" first showed.
    await app.execute(`window.__stages = [];
      window.__installerDone = false;
      window.__installedShownEarly = false;
      const captions = ['Finding the right build for your machine…', 'Downloading…', "Checking the download's integrity…",
        'Running the installer…', 'Opening the app…', 'Brisel is installed and opening now.'];
      new MutationObserver(() => {
        const d = document.querySelector('[role="dialog"]');
        if (!d) return;
        const t = d.innerText;
        for (const c of captions) if (t.includes(c) && !window.__stages.includes(c)) window.__stages.push(c);
        if ((t.includes('Brisel installed') || t.includes('is installed')) && !window.__installerDone) window.__installedShownEarly = true;
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      return true;`);
    // The installer takes a while: started, it has not placed the product yet.
    road.holdInstalls();
    road.holdDownloads();
    try {
      await clickOn(app, `button(card('Brisel'), 'Open')`, 'Open on the Brisel card');
      const progress = await waitFor(() => app.execute(`${FIND} const d = dialog();
        const bar = d && d.querySelector('[role="progressbar"]');
        return bar && Number(bar.getAttribute('aria-valuenow')) > 0 ? { title: d.innerText, value: Number(bar.getAttribute('aria-valuenow')) } : null;`),
      { message: 'the download progress in the install dialog' });
      assert.match(progress.title, /Install Brisel/);
      assert.ok(progress.value > 0 && progress.value < 100, `progress ${progress.value}`);
      // The bar has moved to its value (its width eases there).
      await waitFor(() => app.execute(`const bar = document.querySelector('[role="dialog"] [role="progressbar"]');
        return !!bar && bar.getAnimations({ subtree: true }).every((a) => a.playState !== 'running');`),
        { message: 'the progress bar to settle' });
      await shot(app, 'install-dialog-downloading.png');
    } finally {
      road.releaseDownloads();
    }
    // The installer was started and is still at work: the dialog stays at its Install step.
    const installerName = road.artifactOf('brisel', '0.1.0').filename;
    await waitFor(() => road.opened().some((l) => l.endsWith(`/${installerName}`)), { message: 'the installer started' });
    await waitFor(() => textOf(app, 'dialog()').then((t) => t && t.includes('Running the installer…')), { message: 'the installer running' });
    assert.match(await textOf(app, 'dialog()'), /Install Brisel/);
    assert.deepEqual(road.installs(), [], 'the product is not placed yet');
    assert.deepEqual(road.productOpens(), [], 'nor opened');
    await shot(app, 'install-dialog-installer-running.png');
    await app.execute('window.__installerDone = true;');
    road.releaseInstalls();
    const done = await waitFor(() => textOf(app, 'dialog()').then((t) => t && t.includes('Brisel is installed and opening now.') && t),
      { message: 'the finished install' });
    assert.equal(await app.execute('return window.__installedShownEarly'), false, '"installed" only once the installer had placed the product');
    assert.match(done, /Brisel installed/);
    // The stages came in their order. A stage that lasts less than one frame (the
    // checksum of a small file) may never be painted; the installer's start
    // below shows it was passed.
    const order = ['Finding the right build for your machine…', 'Downloading…', "Checking the download's integrity…",
      'Running the installer…', 'Opening the app…', 'Brisel is installed and opening now.'];
    const stages = await app.execute('return window.__stages');
    assert.deepEqual(stages, order.filter((c) => stages.includes(c)), JSON.stringify(stages));
    for (const c of ['Downloading…', 'Brisel is installed and opening now.']) assert.ok(stages.includes(c), c);
    // The installer the opener started is the artifact the manifest listed, checked.
    const expected = road.artifactOf('brisel', '0.1.0');
    assert.deepEqual(road.installs(), [`${RDNS_PREFIX}brisel 0.1.0 x64`]);
    const installer = road.opened().find((l) => l.endsWith(`/${expected.filename}`));
    assert.ok(installer, road.opened().join('\n'));
    assert.ok(readFileSync(installer).equals(expected.bytes));
    await waitFor(() => road.productOpens().length === 1, { message: 'the product opened after the install' });
    assert.deepEqual(road.productOpens(), ['corvane-brisel://']);

    await clickOn(app, `button(dialog(), 'Done')`, 'Done');
    const card = await waitFor(() => textOf(app, `card('Brisel')`).then((t) => t && t.includes('Installed on this machine') && t),
      { message: 'the Brisel card installed' });
    // Its status chip reads "Installed" (no Bridge answers for it).
    assert.equal(await app.execute(`${FIND} return [...card('Brisel').querySelectorAll('*')].some((e) => squash(e.textContent) === 'Installed');`), true, card);
    await clickOn(app, `button(card('Brisel'), 'Open')`, 'Open on the installed Brisel card');
    await waitFor(() => road.productOpens().length === 2, { message: 'the product URL' });
    assert.deepEqual(road.productOpens(), ['corvane-brisel://', 'corvane-brisel://']);
    assert.equal(await app.execute(`${FIND} return !!dialog();`), false);
  });

  test('a newer release shows "Update available" and one notification, and the update dialog runs to its summary', async () => {
    const releases = road.releases();
    releases.channels.stable.latest = '0.2.0';
    releases.channels.stable.releases.unshift({
      version: '0.2.0',
      publishedAt: '2026-12-10T09:00:00Z',
      notes: '## Faster installs\n- **Resumable** downloads\n- Smaller updates',
    });
    road.publish(releases);
    // A new showing of the dashboard checks the manifests again.
    await clickOn(app, `button(document, 'Activity')`, 'the Activity page');
    await sees(app, 'Supervise agent runs across your Corvane products.');
    await clickOn(app, `button(document, 'Products')`, 'back to the products');
    const card = await waitFor(() => textOf(app, `card('Brisel')`).then((t) => t && t.includes('Update available') && t),
      { message: '"Update available" on the Brisel card' });
    assert.match(card, /Update/);
    await waitFor(() => road.notifications().length >= 1, { message: 'the update notification' });
    assert.deepEqual(road.notifications().map((n) => [n.summary, n.body]), [['Brisel update available', 'Version 0.2.0 is ready to install.']]);
    for (const other of ['Kessary', 'Sorrin', 'Drume']) assert.doesNotMatch(await textOf(app, `card(${JSON.stringify(other)})`), /Update available/);

    await clickOn(app, `button(card('Brisel'), 'Update')`, 'Update on the Brisel card');
    const summary = await waitFor(() => textOf(app, 'dialog()').then((t) => t && t.includes('Update summary') && t),
      { message: 'the update summary' });
    assert.match(summary, /Updated Brisel/);
    await shot(app, 'update-summary.png');
    await waitFor(() => road.installs().length === 2, { message: 'the update placed' });
    assert.deepEqual(road.installs(), [`${RDNS_PREFIX}brisel 0.1.0 x64`, `${RDNS_PREFIX}brisel 0.2.0 x64`]);
    await clickOn(app, `button(dialog(), 'Done')`, 'Done');
    // The product was not running, so it is not reopened; and it was announced once.
    assert.equal(road.productOpens().length, 2);
    // The update happened: no update is offered for it any more.
    const after = await waitFor(() => textOf(app, `card('Brisel')`).then((t) => t && t.includes('Installed on this machine') && !t.includes('Update available') && t),
      { message: 'the card after the update, with no update offered' });
    assert.doesNotMatch(after, /Update/);
    assert.equal(await app.execute(`${FIND} return !!button(document, 'Update all');`), false);
    assert.equal(road.notifications().length, 1);
    await shot(app, 'dashboard-after-update.png');

    // A new showing checks the manifests again and still offers nothing, nor announces it again.
    const checks = road.siteRequests().filter((r) => r.target === '/stable/latest.json').length;
    await clickOn(app, `button(document, 'Activity')`, 'the Activity page');
    await sees(app, 'Supervise agent runs across your Corvane products.');
    await clickOn(app, `button(document, 'Products')`, 'back to the products');
    await waitFor(() => road.siteRequests().filter((r) => r.target === '/stable/latest.json').length > checks, { message: 'the new showing\'s check' });
    await waitFor(() => textOf(app, `card('Brisel')`).then((t) => t && t.includes('Installed on this machine')), { message: 'the Brisel card again' });
    assert.doesNotMatch(await textOf(app, `card('Brisel')`), /Update available/);
    assert.equal(road.notifications().length, 1, 'no second notification');
  });

  test('What\'s new shows the release notes and clears "New" after a visit', async () => {
    await element(app, `document.querySelector('[aria-label="Unread release notes"]')`, 'the "New" mark');
    // The button's name runs into its badge's ("What's newNew"): found by its test id.
    await clickOn(app, `document.querySelector('[data-testid="whats-new-button"]')`, "What's new");
    await sees(app, 'Release notes across your Corvane apps');
    const feed = await waitFor(() => textOf(app, `document.querySelector('[data-testid="whatsnew-app-brisel"]')`),
      { message: "Brisel's release notes" });
    // The version the launcher updated it to, with that version's notes and no update to offer.
    assert.match(feed, /v0\.2\.0 installed/);
    assert.match(feed, /Resumable downloads/);
    assert.doesNotMatch(feed, /Update available/);
    const timeline = await textOf(app, `document.querySelector('[data-testid="whats-new-timeline"]')`);
    assert.ok(timeline.indexOf('Brisel v0.2.0') < timeline.indexOf('Brisel v0.1.0'), timeline);
    await shot(app, 'whats-new.png');
    await clickOn(app, `button(document, 'Products')`, 'back to the products');
    await sees(app, `Signed in as ${EMAIL}`);
    await waitFor(() => app.execute(`${FIND} return !document.querySelector('[aria-label="Unread release notes"]') && !!document.querySelector('[data-testid="whats-new-button"]');`),
      { message: 'the "New" mark gone' });
  });

  test('after the update, Settings\' installed products and the exported diagnostics name the new version', async () => {
    await app.navigate('app://localhost/settings?tab=general');
    const row = (name) => `[...document.querySelectorAll('[data-testid="installed-products"] li')].find((li) => squash(li.textContent).startsWith(${JSON.stringify(name)} + ' '))`;
    const listed = await waitFor(() => textOf(app, `${row('Brisel')}?.querySelector('span')`), { message: 'Brisel among the installed products' });
    assert.equal(listed, 'Brisel — 0.2.0');
    await shot(app, 'settings-installed-after-update.png');

    await clickOn(app, `[...document.querySelectorAll('[role="tab"]')].find((t) => squash(t.textContent) === 'Enterprise')`, 'the Enterprise tab');
    await clickOn(app, `button(document, 'Export diagnostics')`, 'Export diagnostics');
    const out = join(dir, 'corvane-diagnostics.json');
    await answerSaveDialog(out);
    await sees(app, `Saved to ${out}`);
    const doc = JSON.parse(readFileSync(out, 'utf8'));
    assert.equal(doc.appVersion, '0.2.0-beta.1');
    const brisel = doc.diagnostics.products.find((p) => p.key === 'brisel');
    assert.deepEqual([brisel.version, brisel.installation, brisel.update], ['0.2.0', 'installed', 'up-to-date']);
    // Products the launcher has not installed read as the catalogue's version.
    assert.deepEqual(doc.diagnostics.products.filter((p) => p.key !== 'brisel').map((p) => p.version), ['0.1.0', '0.1.0', '0.1.0']);
  });
});
