// Cancel in the install dialog, in the real program against the stand-in peers
// (road-standins.mjs): pressed while the installer trickles in, it stops the
// transfer (the partial file goes), and nothing is started, opened or recorded;
// the card reads as before. A new Open installs afresh.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, waitFor } from './harness.mjs';
import { clickOn, FIND, shot, signInAsNewUser, textOf } from './dashboard_road_finders.mjs';
import { RDNS_PREFIX, startRoad } from './road-standins.mjs';

const EMAIL = 'ada@example.com';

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
});
