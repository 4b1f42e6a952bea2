// Bridges through the real page: restart_bridge starts the real Corvane.Bridge
// found in the program's resource folder, the probe sees it, the log tail shows
// its output, a second restart replaces the child, and the Bridge outlives the
// launcher.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readlinkSync, readdirSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { freeBridgePort, isRunning, launch, waitFor } from './harness.mjs';

// The Corvane.Bridge children of a process.
function bridgeChildren(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid && readlinkSync(`/proc/${name}/exe`).endsWith('/Corvane.Bridge')) out.push(Number(name));
    } catch {
      // gone meanwhile, or a zombie without an executable
    }
  }
  return out;
}

describe('bridges', () => {
  let app;
  let port;
  let survivor;

  before(async () => {
    // The lookup must find the program's own Bridge, not one named by the environment.
    delete process.env.CORVANE_BRIDGE_BIN;
    delete process.env.CORVANE_BRIDGE_ENVIRONMENT;
    port = await freeBridgePort();
    app = await launch();
  });
  after(async () => {
    await app?.quit();
    if (survivor && isRunning(survivor)) {
      process.kill(survivor, 'SIGTERM');
      await waitFor(() => !isRunning(survivor), { message: 'the Bridge to end' });
    }
  });

  test('restart, probe, log tail, replacement, and a Bridge that outlives the launcher', async () => {
    const healthy = { spawned: true, healthy: true, message: `Bridge on :${port} restarted and healthy.` };
    assert.deepEqual(await app.invoke('restart_bridge', { port }), { ok: true, value: healthy });
    const [first] = bridgeChildren(app.pid);
    assert.ok(first, 'the launcher started a Bridge child');

    const probe = await app.invoke('corvane_health_probe', { port });
    assert.equal(probe.ok, true);
    assert.equal(probe.value.reachable, true);
    assert.equal(typeof probe.value.latencyMs, 'number');

    const started = `Corvane.Bridge listening on http://127.0.0.1:${port} (registry mode sidecar, environment Production)`;
    const tail = await app.invoke('tail_bridge_log', { port, lines: 50 });
    assert.equal(tail.ok, true);
    assert.ok(tail.value.includes(started), JSON.stringify(tail.value));
    assert.ok(tail.value.includes('GET /api/health -> 200'), JSON.stringify(tail.value));

    assert.deepEqual(await app.invoke('restart_bridge', { port }), { ok: true, value: healthy });
    const children = bridgeChildren(app.pid);
    assert.equal(children.length, 1);
    const [second] = children;
    assert.notEqual(second, first);
    assert.equal(existsSync(`/proc/${first}`), false, 'the old child was stopped and reaped');

    const both = await app.invoke('tail_bridge_log', { port });
    assert.equal(both.value.filter((l) => l === started).length, 2);
    assert.ok(both.value.includes(`Corvane.Bridge on :${port} stopping (SIGTERM)`), JSON.stringify(both.value));

    const tooLow = await app.invoke('restart_bridge', { port: 4999 });
    assert.deepEqual(tooLow, { ok: false, error: 'Port 4999 is outside the Bridge range 5000-9999.' });

    survivor = second;
    await app.quit();
    app = undefined;
    assert.ok(isRunning(survivor), 'quitting the launcher stops no Bridge');
    const res = await fetch(`http://127.0.0.1:${port}/api/health`);
    assert.equal(res.status, 200);
    assert.equal((await res.json()).success, true);
  });
});
