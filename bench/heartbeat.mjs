// The two heartbeats of the main-loop benches: one in the page, one in the
// stand-in tray host.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { waitFor } from '../tests/e2e/harness.mjs';

// The page-side heartbeat of the main-loop figures: back-to-back calls until
// the work under test has settled and 200 ms more have passed. The tail of a
// page script that has set `invoke`, `longest`, `calls`, `settled`, `outcome`
// and `until`, and closes its async function.
export const HEARTBEAT_UNTIL_SETTLED = `
          while (!settled || performance.now() < until) {
            const t = performance.now();
            await invoke('plugin:app|version');
            longest = Math.max(longest, performance.now() - t);
            calls++;
          }
          done({ longest, calls, outcome });
        })().catch((e) => done({ error: String(e) }));`;

// The stand-in tray host, reading the tray item's Status property back to
// back over D-Bus (which the window's main loop answers) between `ask('start')`
// and `ask('stop')`; the latter answers its figures as JSON. `onSpawn` gets
// the process before it is waited for, so that the caller can end it whatever
// happens. Its ready file goes in `dir`.
export async function startTrayHeartbeat(dir, onSpawn) {
  const ready = join(dir, 'tray-ping.ready');
  const host = spawn('/usr/bin/python3', [join(import.meta.dirname, '../tools/standin/status_notifier_host.py'),
    '--ready', ready, '--ping'], { stdio: ['pipe', 'pipe', 'inherit'] });
  onSpawn(host);
  const answers = [];
  createInterface({ input: host.stdout }).on('line', (line) => answers.shift()?.(line));
  host.once('exit', () => answers.splice(0).forEach((r) => r('ended')));
  const ask = (word) => new Promise((r) => { answers.push(r); host.stdin.write(word + '\n'); });
  await waitFor(() => existsSync(ready) || host.exitCode !== null, { message: 'the stand-in tray host' });
  if (host.exitCode !== null) throw new Error('the stand-in tray host ended');
  return { host, ask };
}
