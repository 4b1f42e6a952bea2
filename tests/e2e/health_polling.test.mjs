// The dashboard's health polling in the real program, signed in through the
// stand-in peers (road-standins.mjs): every pass probes every port, and no
// second holds more probes than the core's rate check accepts. Every launcher
// on this machine probes the same fixed ports, so CTest runs this file with no
// other test beside it (RUN_SERIAL).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeProfile, waitFor } from './harness.mjs';
import { startRoad } from './road-standins.mjs';

let dir;
let road;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'corvane-health-'));
  road = await startRoad(join(dir, 'peers'));
});
after(async () => {
  await road?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The loopback ports the pages' health polling probes: the shared service port
// and the four products' Bridge ports (the page catalogue's).
const HEALTH_PORTS = [5050, 5100, 5101, 5102, 5103];
const RATE_LIMIT = 10;

// A listener that notes the time of every probe: a probe connects first and,
// where something accepts, asks for the health route on a connection of its
// own, so the request is counted (once per probe) and the bare connects not.
function countingListener(port) {
  const seen = [];
  const server = createServer((sock) => {
    sock.on('error', () => {});
    sock.once('data', () => {
      seen.push({ port, at: performance.now() });
      sock.destroy();
    });
  });
  const listen = () =>
    new Promise((resolve, reject) => {
      server.once('error', (e) => reject(new Error(`port ${port} on 127.0.0.1: ${e.code}`)));
      server.listen(port, '127.0.0.1', () => resolve({ seen, close: () => new Promise((r) => server.close(r)) }));
    });
  // Another test of this machine may hold the port for a while.
  return waitFor(listen, { interval: 250, message: `port ${port} to be free` });
}

describe('health polling while the dashboard idles', () => {
  test('every probe of every pass is carried out and no second holds more calls than the rate check allows', async () => {
    const listeners = [];
    let app;
    try {
      for (const port of HEALTH_PORTS) listeners.push(await countingListener(port));
      const profile = makeProfile();
      app = await launch({ profile, env: road.env });
      app.ownsProfile = true;
      let s = await app.invoke('get_session');
      if (s.ok && s.value === null) {
        assert.deepEqual(await app.invoke('start_relay', { redirectAfter: null }), { ok: true, value: null });
        await waitFor(async () => (s = await app.invoke('get_session')).ok && s.value !== null, {
          interval: 250, message: 'the session',
        });
      }
      // The probes, in the order they arrived; the shared port opens each pass.
      const probes = () => listeners.flatMap((l) => l.seen).sort((a, b) => a.at - b.at);
      const passStarts = () => probes().filter((p) => p.port === 5050);
      // Two passes after the first one seen: two full intervals of the poller.
      const first = (await waitFor(() => passStarts()[0], { message: 'the first health pass' })).at;
      await waitFor(() => passStarts().filter((p) => p.at > first).length >= 2 &&
        probes().filter((p) => p.port !== 5050 && p.at > passStarts().at(-1).at).length >= 4,
      { message: 'two more health passes', timeout: 30_000 });

      const all = probes().filter((p) => p.at >= first && p.at <= passStarts()[2].at + 1000);
      // Each pass probed all five ports: a refused call would never have connected.
      const starts = all.filter((p) => p.port === 5050);
      starts.forEach((start, i) => {
        const end = starts[i + 1]?.at ?? Infinity;
        const pass = all.filter((p) => p.at >= start.at && p.at < end).map((p) => p.port).sort();
        assert.deepEqual(pass, HEALTH_PORTS, `pass ${i + 1}`);
      });
      // And no second held more probes than the rate check accepts.
      for (const p of all) {
        const inWindow = all.filter((q) => q.at >= p.at && q.at < p.at + 1000).length;
        assert.ok(inWindow <= RATE_LIMIT, `${inWindow} probes within one second`);
      }
    } finally {
      await app?.quit();
      for (const l of listeners) await l.close();
    }
  });
});
