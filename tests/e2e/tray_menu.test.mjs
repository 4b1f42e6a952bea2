// The tray menu in the real program, read through the stand-in tray host: a
// product installed or uninstalled while the launcher runs turns its "Open"
// row enabled or back as soon as the launcher sees it (a page checks what is
// installed), not only at the next sign-in change.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch, waitFor } from './harness.mjs';
import { startTrayHost } from './tray-host.mjs';

const RDNS_PREFIX = process.env.CORVANE_TEST_RDNS_PREFIX || 'com.corvane.ai.';

let dir;
let tray;
let app;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'corvane-tray-menu-'));
  tray = await startTrayHost(dir);
  app = await launch();
});
after(async () => {
  await app?.quit();
  await tray?.stop();
  rmSync(dir, { recursive: true, force: true });
});

const row = (label) => tray.menu().find((e) => e.label.startsWith(label));
// A visit to the Activity page checks every product, as the other pages do.
async function visitActivity() {
  await app.navigate('app://localhost/activity');
  await waitFor(() => app.execute('return document.readyState === "complete" && !!window.__CORVANE__'), { message: 'the Activity page' });
}

test('"Open Kessary" follows an install and an uninstall the launcher sees', async () => {
  const rowIs = (label, enabled) => waitFor(() => {
    const r = row('Open Kessary');
    return r && r.label === label && r.enabled === enabled;
  }, { message: `"${label}" ${enabled ? 'enabled' : 'disabled'} (menu: ${JSON.stringify(tray.menu())})` });
  await rowIs('Open Kessary (not installed)', false);

  // Installed the way the desktop knows applications: its desktop entry.
  const apps = join(app.profile.env.XDG_DATA_HOME, 'applications');
  const entry = join(apps, `${RDNS_PREFIX}kessary.desktop`);
  mkdirSync(apps, { recursive: true });
  writeFileSync(entry, '[Desktop Entry]\nType=Application\nName=Kessary\nExec=/bin/true %u\n');
  await visitActivity();
  await rowIs('Open Kessary', true);
  assert.equal(row('Open Drume')?.label, 'Open Drume (not installed)', 'the other rows stay as they are');
  assert.equal(tray.statusLine(), 'Not signed in', 'the sign-in state the menu shows is kept');

  rmSync(entry);
  await visitActivity();
  await rowIs('Open Kessary (not installed)', false);
});
