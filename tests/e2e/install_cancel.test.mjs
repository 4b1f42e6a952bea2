// Cancel in the install dialog, in the real program against the stand-in peers
// (road-standins.mjs): pressed while the installer trickles in, it stops the
// transfer (the partial file goes), and nothing is started, opened or recorded;
// the card reads as before. A new Open installs afresh. Pressed at the moment
// the checksum answers, before "Close" is on screen, it still stops the run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readlinkSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, sleep, waitFor } from './harness.mjs';
import { clickOn, FIND, shot, signInAsNewUser, textOf } from './dashboard_road_finders.mjs';
import { RDNS_PREFIX, startRoad } from './road-standins.mjs';

const EMAIL = 'ada@example.com';

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// Whether process `pid` has the file at `path` open.
function holdsOpen(pid, path) {
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${fd}`) === path;
      } catch {
        return false; // closed meanwhile
      }
    });
  } catch {
    return false;
  }
}

// The copies of `name` that installer starts made (one folder each under .corvane-verified).
function checkedCopies(folder, name) {
  const verified = join(folder, '.corvane-verified');
  if (!existsSync(verified)) return [];
  return readdirSync(verified).map((d) => join(verified, d, name)).filter((p) => existsSync(p));
}

// Set up in the page before Open: the dialog's Cancel takes the keyboard focus
// when the dialog appears (so that a key pressed in the X server lands on it),
// and once the page has asked for the checksum and shows "Checking the
// download's integrity…", its main thread is kept busy for \`ms\`, as on a loaded
// machine: the checksum's answer and the key press both wait for the page.
const SLOW_PAGE_AT_CHECK = `
  const ms = arguments[0];
  window.__moment = null;
  const watch = new MutationObserver(() => {
    const button = document.querySelector('[data-testid="install-close"]');
    if (button && document.activeElement !== button && !window.__moment) button.focus();
    const dialog = document.querySelector('[data-testid="install-dialog"]');
    if (!dialog || !dialog.textContent.includes("Checking the download's integrity\u2026")) return;
    watch.disconnect();
    const moment = { from: Date.now(), to: 0, focused: document.activeElement === button, label: button.textContent, keys: [] };
    window.__moment = moment;
    addEventListener('keydown', (e) => moment.keys.push({ key: e.key, at: Date.now(), label: button.textContent }), true);
    while (Date.now() - moment.from < ms) {}
    moment.to = Date.now();
  });
  watch.observe(document.body, { childList: true, subtree: true, characterData: true });`;

describe('Cancel in the install dialog', () => {
  let dir;
  let road;
  let profile;
  let app;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'corvane-install-cancel-'));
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

  test('during a download: the transfer stops and leaves no file; nothing is started, opened or recorded; the card is as before', async () => {
    const folder = road.env.TMPDIR;
    const installer = road.artifactOf('drume', '0.1.0').filename;
    const partial = join(folder, installer);
    const before = await waitFor(() => textOf(app, `card('Drume')`).then((t) => t && t.includes('Not installed') && t),
      { message: 'the Drume card' });

    road.trickleDownloads();
    try {
      await clickOn(app, `button(card('Drume'), 'Open')`, 'Open on the Drume card');
      await waitFor(() => app.execute(`${FIND} const bar = dialog()?.querySelector('[role="progressbar"]');
        return !!bar && Number(bar.getAttribute('aria-valuenow')) > 0;`), { message: 'the download under way' });
      assert.ok(existsSync(partial), 'the partial file is there while the download runs');
      await shot(app, 'install-cancel-downloading.png');
      await clickOn(app, `button(dialog(), 'Cancel')`, 'Cancel');
      await waitFor(() => app.execute(`${FIND} return !dialog();`), { message: 'the dialog to close' });

      // The transfer ends at its next bytes and removes what it wrote.
      await waitFor(() => !existsSync(partial), { message: 'the partial file removed' });
      // A run that went on would start the installer within moments of its download.
      await new Promise((r) => setTimeout(r, 2000));
      assert.deepEqual(readdirSync(folder), []);
      assert.deepEqual(road.opened().filter((l) => l.endsWith(`/${installer}`)), [], 'no installer started');
      assert.deepEqual(road.installs(), []);
      assert.deepEqual(road.productOpens(), [], 'nothing opened');
      assert.equal(await app.execute(`return localStorage.getItem('corvane:launcher:installed-versions')`), null, 'no installed record');
      assert.equal(await textOf(app, `card('Drume')`), before);
      assert.equal(await app.execute(`${FIND} return !!document.querySelector('[role="alert"]');`), false, 'no failure shown');
      await shot(app, 'install-cancelled.png');
    } finally {
      road.releaseDownloads();
    }

    // Opened again, it starts afresh and installs.
    await clickOn(app, `button(card('Drume'), 'Open')`, 'Open on the Drume card again');
    await waitFor(() => textOf(app, 'dialog()').then((t) => t && t.includes('Drume is installed and opening now.')),
      { message: 'the install after the cancel' });
    assert.deepEqual(road.installs(), [`${RDNS_PREFIX}drume 0.1.0 x64`]);
    await waitFor(() => road.productOpens().length === 1, { message: 'the product opened' });
    await clickOn(app, `button(dialog(), 'Done')`, 'Done');
  });
  test('pressed at the moment the checksum answers, before "Close" is on screen: nothing is started, opened or recorded', async () => {
    const folder = road.env.TMPDIR;
    const { filename: installer, size } = road.artifactOf('sorrin', '0.1.0');
    const file = join(folder, installer);
    const before = await waitFor(() => textOf(app, `card('Sorrin')`).then((t) => t && t.includes('Not installed') && t),
      { message: 'the Sorrin card' });
    const opensBefore = road.opened().length;
    // No window manager: the launcher's window is given the keyboard focus, as a user's click would.
    const win = xdotool('search', '--onlyvisible', '--pid', String(app.pid)).split('\n')[0];
    await waitFor(() => (xdotool('windowfocus', win), xdotool('getwindowfocus') === win), { message: 'the keyboard focus on the launcher' });

    const BUSY_MS = 4000;
    await app.execute(SLOW_PAGE_AT_CHECK, BUSY_MS);
    await clickOn(app, `button(card('Sorrin'), 'Open')`, 'Open on the Sorrin card');
    // The page stops answering once it is busy at the check.
    let answered = app.execute('return true;');
    await waitFor(async () => {
      const late = await Promise.race([answered.then(() => false), sleep(300).then(() => true)]);
      if (!late) answered = app.execute('return true;');
      return late;
    }, { interval: 0, message: 'the page busy at the checksum check' });
    // The checksum has answered: the file is whole and the core holds it open no more.
    await waitFor(() => existsSync(file) && statSync(file).size === size && !holdsOpen(app.pid, file),
      { message: 'the checksum to answer' });
    await sleep(300);
    const pressedAt = Date.now();
    xdotool('key', 'Return');
    await answered;

    await waitFor(() => app.execute(`${FIND} return !dialog();`), { message: 'the dialog to close' });
    const moment = await app.execute('return window.__moment;');
    assert.ok(moment.focused, 'Cancel had the keyboard focus');
    assert.equal(moment.label, 'Cancel', 'the dialog read "Cancel" when the page was held');
    assert.ok(moment.from < pressedAt && pressedAt < moment.to, `pressed while the page was held (${JSON.stringify(moment)}, ${pressedAt})`);
    assert.deepEqual(moment.keys.map((k) => k.key), ['Enter'], 'the press reached the page');

    // A run that went on would start the installer within moments; the issue saw it 4 s later.
    await sleep(6000);
    assert.deepEqual(road.opened().slice(opensBefore), [], 'the opener was never called');
    assert.deepEqual(checkedCopies(folder, installer), [], 'no copy was made for an installer to run');
    assert.deepEqual(road.installs().filter((l) => l.includes('sorrin')), [], 'no installer ran');
    assert.deepEqual(road.productOpens().filter((l) => l.includes('sorrin')), [], 'nothing opened');
    const record = await app.execute(`return localStorage.getItem('corvane:launcher:installed-versions')`);
    assert.ok(!record || !JSON.parse(record).sorrin, `no installed record for Sorrin (${record})`);
    assert.equal(await textOf(app, `card('Sorrin')`), before);
    assert.equal(await app.execute(`${FIND} return !!document.querySelector('[role="alert"]');`), false, 'no failure shown');
    await shot(app, 'install-cancelled-at-the-check.png');
  });
});
