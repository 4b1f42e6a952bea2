// The dashboard road's finders, shared by its test files. They run in the page:
// controls by their role and accessible name, a product card by its title, the
// open dialog; clicks wait until the control can take them, as a user does.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { waitFor } from './harness.mjs';

const ROOT = new URL('../..', import.meta.url).pathname;
const SHOTS = join(ROOT, 'test-artifacts/e2e');

export const FIND = `
  const visible = (el) => !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length);
  const squash = (t) => (t || '').replace(/\\s+/g, ' ').trim();
  const nameOf = (el) => squash(el.getAttribute('aria-label') || el.innerText || el.textContent);
  const controls = (root) => [...root.querySelectorAll('button, [role="button"], a[href]')].filter(visible);
  const button = (root, name) => root && controls(root).find((b) => nameOf(b) === name || nameOf(b).startsWith(name + ' ')) || null;
  const dialog = () => [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].find(visible) || null;
  const card = (title) => {
    const titles = [...document.querySelectorAll('body *')].filter((el) => visible(el) && squash(el.textContent) === title &&
      ![...el.children].some((c) => squash(c.textContent) === title));
    for (const t of titles) {
      for (let el = t.parentElement; el; el = el.parentElement) {
        if (el.getAttribute('role') === 'dialog') break;
        if (button(el, 'Open')) return el;
      }
    }
    return null;
  };`;
export const pageText = (app) => app.execute('return document.body ? document.body.innerText : ""');
// textContent: the words as written (innerText would show the letter case that styles give them).
export const textOf = (app, what) => app.execute(`${FIND} const el = ${what}; return el ? squash(el.textContent) : null;`);
export const element = (app, what, message) =>
  waitFor(() => app.execute(`${FIND} return ${what};`), { message });
// Clicks once the control is there and can take the click (a coach mark fades
// in, a dialog's backdrop goes away), as a user waits for it.
export const clickOn = (app, what, message) =>
  waitFor(async () => {
    const el = await app.execute(`${FIND} return ${what};`);
    if (!el) return false;
    await app.click(el);
    return true;
  }, { message });
// Screenshots are artifacts, not checks: one that the web view does not
// deliver in time (seen now and then under Xvfb) is noted and skipped.
export const shot = async (app, name) => {
  mkdirSync(SHOTS, { recursive: true });
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r('late'), 30_000)));
  const got = await Promise.race([app.screenshot(join(SHOTS, name)).then(() => 'ok', (e) => `failed: ${e.message}`), late]);
  clearTimeout(timer);
  if (got !== 'ok') console.log(`# screenshot ${name} not taken (${got})`);
};
export const sees = (app, text, message) => waitFor(async () => (await pageText(app)).includes(text), { message: message ?? `"${text}"` });

// A new user's first start to the signed-in dashboard: skip the welcome, sign in
// through the browser and the deep link, skip the coach tour.
export async function signInAsNewUser(app, email) {
  await element(app, `document.querySelector('[data-testid="welcome-modal"]')`, 'the welcome');
  await clickOn(app, `button(dialog(), 'Skip for now')`, 'Skip for now');
  await waitFor(() => app.execute(`return !document.querySelector('[data-testid="welcome-modal"]')`), { message: 'the welcome to close' });
  await clickOn(app, `button(document, 'Sign in with Corvane')`, 'the sign-in button');
  await sees(app, `Signed in as ${email}`);
  await element(app, `button(document, 'Skip tour')`, 'the coach tour');
  await app.pressKey('\uE00C');
  await waitFor(() => app.execute(`${FIND} return !button(document, 'Skip tour');`), { message: 'the tour to close' });
}
