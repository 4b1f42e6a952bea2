// The launcher-wide overlays in the real program: the welcome of a first start,
// the coach tour on the signed-in dashboard, the command palette opened with
// Ctrl K and typed into with real key presses (WebDriver actions), a product
// opened through the system opener, and the help form of the shipped build.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, waitFor } from './harness.mjs';
import { RDNS_PREFIX, startRoad } from './road-standins.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const SHOTS = join(ROOT, 'test-artifacts/e2e');

const CONTROL = '\uE009';
const ENTER = '\uE007';

// The WebDriver session's own endpoints, for real pointer and key input.
async function driver(app, method, path, body) {
  const res = await fetch(`http://127.0.0.1:${app.port}/session/${app.sessionId}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
  return json.value;
}
const keyActions = (app, actions) =>
  driver(app, 'POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
const press = (app, ...keys) =>
  keyActions(app, [...keys.map((value) => ({ type: 'keyDown', value })), ...keys.reverse().map((value) => ({ type: 'keyUp', value }))]);
const type = (app, text) => keyActions(app, [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
async function clickButton(app, label) {
  const el = await driver(app, 'POST', '/element', { using: 'xpath', value: `//button[normalize-space()='${label}']` });
  await driver(app, 'POST', `/element/${Object.values(el)[0]}/click`, {});
}

const dialogNamed = (app, name) =>
  app.execute(`const name = arguments[0];
    return [...document.querySelectorAll('[role="dialog"]')].some((d) => {
      const label = d.getAttribute('aria-labelledby');
      const el = label && document.getElementById(label);
      return el && el.textContent.trim() === name;
    });`, name);
const testText = (app, id) => app.execute(`return document.querySelector('[data-testid="${id}"]')?.innerText ?? null`);

describe('welcome, tour, palette and help in the real program', () => {
  let dir;
  let road;
  let profile;
  let app;
  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    dir = mkdtempSync(join(tmpdir(), 'corvane-palette-'));
    road = await startRoad(join(dir, 'peers'));
    profile = makeProfile();
    app = await launch({ profile, env: road.env });
  });
  after(async () => {
    await app?.quit();
    profile?.remove();
    await road?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('a first start shows the welcome; after sign-in the tour runs on the dashboard', async () => {
    await waitFor(() => dialogNamed(app, 'Welcome to Corvane'), { message: 'the welcome' });
    const before = await app.execute('return location.href');
    await app.screenshot(join(SHOTS, 'palette-welcome.png'));
    // Ctrl K is held back while the welcome is up.
    await press(app, CONTROL, 'k');
    assert.equal(await dialogNamed(app, 'Command palette'), false);
    await clickButton(app, 'Skip for now');
    await waitFor(async () => !(await dialogNamed(app, 'Welcome to Corvane')), { message: 'the welcome to close' });
    assert.equal(await app.execute('return location.href'), before, 'skipping does not navigate');
    assert.equal(await app.execute('return localStorage.getItem("corvane:launcher:first-visit-seen")'), '1');
    // Signed out there is no grid, so no tour yet.
    await waitFor(() => testText(app, 'sign-in-button'), { message: 'the sign-in card' });
    assert.equal(await testText(app, 'coach-mark'), null);

    await clickButton(app, 'Sign in with Corvane');
    await waitFor(() => app.execute('return !!document.querySelector(\'[data-testid="coach-mark"]\')'), {
      message: 'the coach mark on the signed-in dashboard',
    });
    const mark = await testText(app, 'coach-mark');
    assert.ok(mark.includes('Your products live here'), mark);
    assert.ok(mark.includes('1 / 4'), mark);
    assert.equal(await app.execute('return document.querySelectorAll(\'[data-coach-anchor="true"]\').length'), 1);
    await app.screenshot(join(SHOTS, 'palette-tour.png'));
    await clickButton(app, 'Next');
    await waitFor(async () => (await testText(app, 'coach-mark'))?.includes('Open installs it first, if needed'), {
      message: 'the second step',
    });
    assert.deepEqual(JSON.parse(await app.execute('return localStorage.getItem("launcher:coach:home")')), {
      status: 'in-progress',
      step: 1,
    });
  });

  test('Ctrl K opens the palette, typing filters it, Enter opens the installed product through the opener', async () => {
    // Installed, as the desktop knows it: "Open" of a product that is not offers to install it instead.
    const apps = join(profile.env.XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    writeFileSync(join(apps, `${RDNS_PREFIX}kessary.desktop`), '[Desktop Entry]\nType=Application\nName=Kessary\nExec=true\n');
    await press(app, CONTROL, 'k');
    await waitFor(() => dialogNamed(app, 'Command palette'), { message: 'the palette' });
    await waitFor(() => app.execute('return document.activeElement?.getAttribute("role") === "combobox"'), {
      message: 'the focus in the palette',
    });
    await type(app, 'kess');
    await waitFor(
      async () => (await app.execute('return [...document.querySelectorAll(\'[role="option"]\')].map((o) => o.id).join()')) === 'command-open-kessary',
      { message: 'only Open Kessary listed' },
    );
    await app.screenshot(join(SHOTS, 'palette-filtered.png'));
    await press(app, ENTER);
    await waitFor(() => road.productOpens().includes('corvane-kessary://'), { message: 'the product URL at the opener' });
    assert.equal(await dialogNamed(app, 'Command palette'), false);
  });

  test('the help form reads the system as linux and the program\'s version, and says the shipped build has no feedback service, offering no retry', async () => {
    await press(app, CONTROL, 'k');
    await waitFor(() => dialogNamed(app, 'Command palette'), { message: 'the palette' });
    await type(app, 'help');
    await press(app, ENTER);
    await waitFor(() => dialogNamed(app, 'Help & feedback'), { message: 'the help form' });
    assert.equal(await testText(app, 'help-attached-os'), 'linux');
    assert.equal(await testText(app, 'help-attached-app'), 'Corvane');
    // The application version the program itself reports (the status bar names the pages' own package version).
    await waitFor(async () => (await testText(app, 'help-attached-version')) === '0.2.0-beta.1', { message: 'the version in the help form' });
    assert.equal(await testText(app, 'help-attached-route'), '/');
    await app.execute('document.querySelector(\'[data-testid="help-message"]\').focus()');
    await type(app, 'The grid shows no products');
    await clickButton(app, 'Send feedback');
    await waitFor(() => testText(app, 'help-error'), { message: 'the error' });
    assert.equal(await testText(app, 'help-error'), "Feedback isn't configured for this build. Please email us instead.");
    // Sending again can never work in this build: nothing offers to.
    assert.equal(await testText(app, 'help-submit'), null);
    await app.screenshot(join(SHOTS, 'palette-help.png'));
  });
});
