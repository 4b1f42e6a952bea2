// The GTK file chooser as a quick typist meets it, in the real program: the
// side-load's "Choose bundle…" opens it, a path typed at once into its location
// field (after Ctrl+L, or begun with "/") arrives whole, and the program says
// nothing on standard error about it (no GTK critical warning).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { BINARY, launch, waitFor } from './harness.mjs';

const ARTIFACTS = join(resolve(dirname(fileURLToPath(import.meta.url)), '../..'), 'test-artifacts/e2e');
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

let dir;
let stderrFile;
let app;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'corvane-chooser-'));
  // WebKitWebDriver keeps the program's standard error to itself: the program
  // is started through a script that keeps it in a file.
  stderrFile = join(dir, 'stderr');
  const wrapper = join(dir, 'launcher.sh');
  writeFileSync(wrapper, `#!/bin/sh\nexec "${BINARY}" "$@" 2>>"${stderrFile}"\n`);
  chmodSync(wrapper, 0o755);
  app = await launch({ binary: wrapper });
  await app.navigate('app://localhost/settings?tab=enterprise');
  await app.execute(`localStorage.setItem('corvane:launcher:first-visit-seen', '1')`);
  await app.navigate('app://localhost/settings?tab=enterprise');
});
after(async () => {
  await app?.quit();
  rmSync(dir, { recursive: true, force: true });
});

const chooseButton = `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Choose bundle…') ?? null`;
const shownPath = `return document.querySelector('[data-testid="sideload-path"]')?.textContent ?? null`;

function chooserWindow() {
  try {
    return xdotool('search', '--onlyvisible', '--name', '^Open File$').split('\n')[0];
  } catch {
    return null; // not shown (xdotool exits 1 when nothing matches)
  }
}

// Opens the chooser from the page and gives it the keyboard focus (there is no
// window manager to do it); keys go to it only once the X server says so.
async function openChooser() {
  await app.click(await waitFor(() => app.execute(chooseButton), { message: '"Choose bundle…"' }));
  const win = await waitFor(chooserWindow, { message: 'the chooser' });
  await waitFor(() => {
    try {
      xdotool('windowfocus', win);
      return xdotool('getwindowfocus') === win;
    } catch {
      return false;
    }
  }, { message: 'the keyboard focus on the chooser' });
}

const criticals = () => (existsSync(stderrFile) ? readFileSync(stderrFile, 'utf8') : '').split('\n').filter((l) => /Gtk-CRITICAL/.test(l));

for (const [how, name, keys] of [
  ['after Ctrl+L', 'ctrl-l', () => xdotool('key', 'ctrl+l')],
  ['begun with "/"', 'slash', () => {}],
]) {
  test(`a path typed at once ${how} arrives whole, without a GTK critical warning`, async () => {
    const bundle = join(dir, `Bundle ${name}.AppImage`);
    writeFileSync(bundle, 'a bundle\n');
    await openChooser();
    // As quickly as xdotool types: each key right after the one before.
    keys();
    xdotool('type', bundle);
    // Enter takes the path; while the field's completion list is up, the first
    // Enter only closes that list.
    await waitFor(() => {
      if (!chooserWindow()) return true;
      xdotool('key', 'Return');
      return waitFor(() => !chooserWindow(), { timeout: 2000 }).then(() => true, () => false);
    }, { message: 'the chooser to take the path' });
    assert.equal(await app.execute(shownPath), bundle, 'the typed path, every letter of it');
    assert.deepEqual(criticals(), []);
    mkdirSync(ARTIFACTS, { recursive: true });
    await app.screenshot(join(ARTIFACTS, `file-chooser-typed-${name}.png`));
  });
}
