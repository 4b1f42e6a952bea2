// The activity page and Settings > AI in the real program under the shipped
// policy: the core finds a Bridge listening, but the page's own requests to the
// loopback Bridges are refused by the web view, so both surfaces say that the
// Bridge runs and that this window cannot show what it holds (never that it is
// offline), and no script error is thrown.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { launch } from './harness.mjs';
import { startScriptedBridge } from '../../tools/standin/scripted-bridge.mjs';

const ARTIFACTS = join(resolve(dirname(fileURLToPath(import.meta.url)), '../..'), 'test-artifacts/e2e');

describe('activity and assistant settings under the shipped policy', () => {
  let app;
  let product;
  let settings;
  before(async () => {
    // Kessary's Bridge port and the assistant settings port both answer.
    product = await startScriptedBridge(5103);
    product.ok('GET', '/api/ai/agent-runs', { runs: [], retentionLimit: 5 });
    // As the launcher's Bridge answers its health route.
    product.ok('GET', '/api/health', { service: 'Corvane.Bridge', status: 'healthy' });
    settings = await startScriptedBridge(5000);
    app = await launch();
    await app.waitFor(() => app.execute('return !!document.querySelector("[data-testid=app-shell]")'), { message: 'the app shell' });
    // The first-run welcome would cover the pages in the screenshots.
    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Skip for now')?.click()`);
    // Errors are collected from here on; the pages below are reached on the client side.
    await app.execute(`window.__e2eErrors = [];
      window.addEventListener('error', (e) => window.__e2eErrors.push(String(e.message)));
      window.addEventListener('unhandledrejection', (e) => window.__e2eErrors.push(String(e.reason)));`);
    mkdirSync(ARTIFACTS, { recursive: true });
  });
  after(async () => {
    await app?.quit();
    await product?.close();
    await settings?.close();
  });

  const text = (id) => app.execute(`return document.querySelector('[data-testid="${id}"]')?.textContent ?? null`);
  const go = (to) =>
    app.execute(`history.pushState(null, '', ${JSON.stringify(to)}); window.dispatchEvent(new Event('corvane:navigate'));`);

  test('the activity page says the reachable product runs, never that it is offline, and reads no journeys', async () => {
    await go('/activity');
    // Other programs on this machine may hold further Bridge ports: every product
    // whose Bridge the core reaches is named as running, and none of them as offline.
    const fleet = `const items = [...document.querySelectorAll('[data-testid="launcher-activity-fleet-item"]')];
      const reachable = items.filter((e) => /Reachable/i.test(e.textContent)).map((e) => e.querySelector('.launcher-activity-fleet-name').textContent);
      const offline = document.querySelector('[data-testid="launcher-activity-offline-note"]')?.textContent ?? '';
      const running = document.querySelector('[data-testid="launcher-activity-not-shown-note"]')?.textContent ?? '';
      return { reachable, offline, running };`;
    await app.waitFor(
      async () => {
        const { reachable, offline, running } = await app.execute(fleet);
        return reachable.includes('Kessary') && reachable.every((name) => running.includes(name) && !offline.includes(name));
      },
      { message: 'every reachable product named as running, none as offline' },
    );
    assert.match((await app.execute(fleet)).running, /running; (its|their) activity cannot be shown in this window\.$/);
    assert.match(await text('launcher-activity-runs-empty'), /No agent runs to supervise/);
    await app.waitFor(async () => /is running, but the journey catalog cannot be shown in this window/.test((await text('launcher-activity-journeys-unavailable')) ?? ''), {
      message: 'journeys unavailable, with the Bridge named as running',
    });
    await app.waitFor(async () => /The Bridge is running, but its settings cannot be shown in this window\./.test((await text('launcher-activity-ai')) ?? ''), {
      message: 'the assistant settings unavailable',
    });
    assert.doesNotMatch(await app.execute('return document.body.textContent'), /Can't reach the Bridge/);
    await app.screenshot(join(ARTIFACTS, 'activity-shipped.png'));
    assert.deepEqual(product.requests.filter((r) => r.path.startsWith('/api/ai/')), []);
    assert.deepEqual(settings.requests, []);
    assert.deepEqual(await app.execute('return window.__e2eErrors'), []);
  });

  test('Settings > AI shows the unavailable state', async () => {
    await go('/settings?tab=ai');
    await app.waitFor(async () => /Orvel settings are unavailable/.test((await text('settings-ai-tab')) ?? ''), {
      message: 'the AI tab unavailable',
    });
    assert.match(await text('settings-ai-tab'), /The Bridge is running, but its settings cannot be shown in this window\./);
    assert.doesNotMatch(await text('settings-ai-tab'), /Can't reach the Bridge/);

    assert.deepEqual(settings.requests, []);
    assert.deepEqual(await app.execute('return window.__e2eErrors'), []);
  });
});
