// The tray menu in the real program, read through the stand-in tray host: a
// product installed or uninstalled while the launcher runs turns its "Open"
// row enabled or back as soon as the launcher sees it (a page checks what is
// installed, or the row itself is chosen), not only at the next sign-in change.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launch, waitFor } from './harness.mjs';
import { startTrayHost } from './tray-host.mjs';

const RDNS_PREFIX = process.env.CORVANE_TEST_RDNS_PREFIX || 'com.corvane.ai.';

let dir;
let tray;
let app;
let openerLog;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'corvane-tray-menu-'));
  // The host chooses "Open Kessary" once the test says so.
  tray = await startTrayHost(dir, { click: 'Open Kessary', clickWhen: join(dir, 'choose-now') });
  openerLog = join(dir, 'opened.log');
  const opener = join(dir, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$*" >> "${openerLog}"\n`);
  chmodSync(opener, 0o755);
  app = await launch({ env: { CORVANE_OPENER: opener } });
});
after(async () => {
  await app?.quit();
  await tray?.stop();
  rmSync(dir, { recursive: true, force: true });
});

const row = (label) => tray.menu().find((e) => e.label.startsWith(label));
const rowIs = (label, enabled) => waitFor(() => {
  const r = row('Open Kessary');
  return r && r.label === label && r.enabled === enabled;
}, { message: `"${label}" ${enabled ? 'enabled' : 'disabled'} (menu: ${JSON.stringify(tray.menu())})` });
// A visit to the Activity page checks every product, as the other pages do.
async function visitActivity() {
  await app.navigate('app://localhost/activity');
  await waitFor(() => app.execute('return document.readyState === "complete" && !!window.__CORVANE__'), { message: 'the Activity page' });
}
// Installed the way the desktop knows applications: its desktop entry.
const entry = () => join(app.profile.env.XDG_DATA_HOME, 'applications', `${RDNS_PREFIX}kessary.desktop`);
function install() {
  mkdirSync(join(app.profile.env.XDG_DATA_HOME, 'applications'), { recursive: true });
  writeFileSync(entry(), '[Desktop Entry]\nType=Application\nName=Kessary\nExec=/bin/true %u\n');
}

test('"Open Kessary" follows an install and an uninstall the launcher sees', async () => {
  await rowIs('Open Kessary (not installed)', false);

  install();
  await visitActivity();
  await rowIs('Open Kessary', true);
  assert.equal(row('Open Drume')?.label, 'Open Drume (not installed)', 'the other rows stay as they are');
  assert.equal(tray.statusLine(), 'Not signed in', 'the sign-in state the menu shows is kept');

  rmSync(entry());
  await visitActivity();
  await rowIs('Open Kessary (not installed)', false);
});

test('choosing "Open Kessary" after it was uninstalled opens nothing and turns the row back', async () => {
  install();
  await visitActivity();
  await rowIs('Open Kessary', true);
  rmSync(entry()); // nothing of the launcher looks meanwhile: the row still reads installed
  writeFileSync(join(dir, 'choose-now'), '');
  await rowIs('Open Kessary (not installed)', false);
  assert.equal(existsSync(openerLog) ? readFileSync(openerLog, 'utf8') : '', '', 'nothing was opened');
  assert.ok(app.running(), 'the program runs on');
  assert.equal(await app.execute('return 1 + 1'), 2, 'and its page answers');
});
