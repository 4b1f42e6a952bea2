// Main-loop stall while the launcher checks a 1 GiB file: the page calls the
// bare call channel (plugin:app|version) back to back while verify_checksum
// runs, and reports the longest round trip (the longest time the main loop
// could not answer), beside the same figure with no checksum running.
// Budget: no command stalls the main loop by more than 50 ms.
// Run inside scripts/session-run.sh.
import { createHash } from 'node:crypto';
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch } from '../tests/e2e/harness.mjs';

const SIZE = Number(process.env.CORVANE_STALL_BYTES || 1024 * 1024 * 1024);

const dir = mkdtempSync(join(tmpdir(), 'corvane-stall-'));
const file = join(dir, 'artifact.bin');
// Real data, written once (so it sits in the page cache like a fresh download).
const hash = createHash('sha256');
const fd = openSync(file, 'w');
const block = Buffer.alloc(1024 * 1024);
for (let off = 0; off < SIZE; off += block.length) {
  for (let i = 0; i < block.length; i += 4096) block.writeUInt32LE((off + i) >>> 0, i);
  writeSync(fd, block);
  hash.update(block);
}
closeSync(fd);
const expected = hash.digest('hex');

// Calls plugin:app|version one after the other until `until` settles (or for
// `ms` when there is none); answers the longest and the mean round trip.
const PROBE = `const [cmd, args, ms, done] = arguments;
  (async () => {
    let longest = 0, calls = 0, settled = false, outcome = null;
    const start = performance.now();
    const work = cmd ? window.__CORVANE__.invoke(cmd, args).then(
      () => 'ok', (e) => String(e)).then((o) => { settled = true; outcome = o; }) : null;
    while (work ? !settled : performance.now() - start < ms) {
      const t = performance.now();
      await window.__CORVANE__.invoke('plugin:app|version');
      longest = Math.max(longest, performance.now() - t);
      calls++;
    }
    done({ longest, calls, took: performance.now() - start, outcome });
  })().catch((e) => done({ error: String(e) }));`;

const app = await launch({});
try {
  await app.setTimeouts({ script: 300_000 });
  const idle = await app.executeAsync(PROBE, null, null, 3000);
  const busy = await app.executeAsync(PROBE, 'verify_checksum', { path: file, expectedSha256: expected }, 0);
  if (idle.error || busy.error) throw new Error(idle.error || busy.error);
  if (busy.outcome !== 'ok') throw new Error(`verify_checksum: ${busy.outcome}`);
  console.log(`main loop while verify_checksum checks ${(SIZE / 1048576).toFixed(0)} MiB (${busy.took.toFixed(0)} ms):`);
  console.log(`  no checksum running: longest call round trip ${idle.longest.toFixed(1)} ms over ${idle.calls} calls`);
  console.log(`  checksum running:    longest call round trip ${busy.longest.toFixed(1)} ms over ${busy.calls} calls (budget: under 50 ms)`);
} finally {
  await app.quit();
  rmSync(dir, { recursive: true, force: true });
}
