// The Enterprise tab in the real program, started from a folder of its own as
// `make run` starts it from the checkout: the proxy form and the core agree on
// every host of the shared table, and the diagnostics' save dialog starts in
// the user's documents folder. No peer: nothing here is ever connected to.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { acceptSaveDialog } from './file-chooser.mjs';
import { fillField, freePort, launch, makeProfile, waitFor } from './harness.mjs';
import { DOWNLOADS_HOST } from './road-standins.mjs';

const ROOT = new URL('../..', import.meta.url).pathname;
const ARTIFACTS = join(ROOT, 'test-artifacts/e2e');
const HOSTS = JSON.parse(readFileSync(join(ROOT, 'tests/data/proxy/hosts.json'), 'utf8')).rows;
const INVALID_PROXY = 'the saved proxy is not a valid address; correct it under Settings, Enterprise';

const byTestId = (id) => `document.querySelector('[data-testid="${id}"]')`;
const text = (app, id) => app.execute(`const el = ${byTestId(id)}; return el ? el.innerText : null;`);
const click = (app, id) => app.execute(`const el = ${byTestId(id)}; if (!el) throw new Error('no ${id}'); el.click();`);
const fill = (app, id, value) => fillField(app, byTestId(id), value);
const hostMessage = (app) =>
  app.execute(`const d = ${byTestId('proxy-host')}.getAttribute('aria-describedby');
    return d ? document.getElementById(d).innerText : null;`);
const storedHost = (app) => app.execute(`const r = JSON.parse(localStorage.getItem('corvane:launcher:proxy')); return r ? r.host : null;`);

describe('the Enterprise tab in the real program', () => {
  let app;
  let profile;
  let startedIn;
  let documents;

  before(async () => {
    profile = makeProfile();
    // The documents folder as the desktop names it, under a name of its own.
    documents = join(profile.env.HOME, 'Papers');
    mkdirSync(documents);
    writeFileSync(join(profile.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Papers"\n');
    startedIn = join(profile.base, 'started-here');
    mkdirSync(startedIn);
    app = await launch({ profile, cwd: startedIn });
    await app.navigate('app://localhost/settings?tab=enterprise');
    await app.execute(`localStorage.setItem('corvane:launcher:first-visit-seen', '1')`);
    await app.navigate('app://localhost/settings?tab=enterprise');
    await waitFor(() => app.execute(`return !!${byTestId('settings-enterprise-tab')} && !document.querySelector('.ph-modal-layer')`), {
      message: 'the Enterprise tab',
    });
  });
  after(async () => {
    await app?.quit();
    profile?.remove();
  });

  test('every host of the shared table: the form saves it exactly when the core takes it as a proxy', async () => {
    await fill(app, 'proxy-port', '3128');
    const url = `https://${DOWNLOADS_HOST}/stable/latest.json`;
    let refused = 0;
    for (const row of HOSTS) {
      const shown = JSON.stringify(row.host);
      const held = await fill(app, 'proxy-host', row.host);
      // A text field drops line breaks: such a host never reaches the form; the core is still asked.
      if (held === row.host) {
        const before = await storedHost(app);
        await click(app, 'proxy-save');
        if (row.accepted) {
          await waitFor(async () => (await storedHost(app)) === row.host, { message: `${shown} saved` });
          assert.equal(await text(app, 'proxy-saved'), 'Saved.', shown);
        } else {
          await waitFor(() => hostMessage(app), { message: `the message under Host for ${shown}` });
          assert.equal(await text(app, 'proxy-saved'), null, `${shown} is not saved`);
          assert.equal(await storedHost(app), before, `${shown} stores nothing`);
        }
      } else {
        assert.equal(held, row.host.replace(/[\r\n]/g, ''), shown);
      }
      if (row.accepted) continue;
      // The core refuses the same host before it connects anywhere. The rate check
      // allows ten calls a second; a refusal of the rate is asked again.
      refused += 1;
      const answer = await waitFor(async () => {
        const r = await app.invoke('fetch_text', { url, proxy: { scheme: 'http', host: row.host, port: 3128 } });
        return r.ok || !/rate.?limit/i.test(r.error) ? r : null;
      }, { message: `the core's answer for ${shown}` });
      assert.deepEqual(answer, { ok: false, error: INVALID_PROXY }, shown);
    }
    assert.ok(refused > 40, 'the table has the refused hosts');
    mkdirSync(ARTIFACTS, { recursive: true });
    await fill(app, 'proxy-host', 'proxy\u00a0corp');
    await click(app, 'proxy-save');
    await waitFor(async () => (await hostMessage(app)) === 'A proxy host cannot contain white space.', { message: 'the white-space message' });
    await app.screenshot(join(ARTIFACTS, 'enterprise-proxy-white-space.png'));
    await click(app, 'proxy-clear');
  });

  test('"Export diagnostics" offers to save in the documents folder, not where the program was started', async () => {
    // The manifest check of the bundle goes to a loopback port where nothing listens.
    await fill(app, 'proxy-host', '127.0.0.1');
    await fill(app, 'proxy-port', String(await freePort()));
    await click(app, 'proxy-save');
    await waitFor(() => text(app, 'proxy-saved'), { message: 'Saved.' });

    await click(app, 'diagnostics-export');
    // Enter takes the suggested name where the chooser starts.
    await acceptSaveDialog();
    const saved = join(documents, 'corvane-diagnostics.json');
    await waitFor(() => text(app, 'diagnostics-done'), { message: 'the saved note' });
    assert.equal(await text(app, 'diagnostics-done'), `Saved to ${saved}`);
    assert.ok(existsSync(saved));
    assert.deepEqual(readdirSync(startedIn), [], 'nothing in the folder the program was started from');
    await app.execute(`${byTestId('diagnostics-done')}.scrollIntoView({ block: 'center' })`);
    await app.screenshot(join(ARTIFACTS, 'enterprise-diagnostics-documents.png'));
    await click(app, 'proxy-clear');
  });
});
