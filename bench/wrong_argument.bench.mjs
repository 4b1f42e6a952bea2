// Main-loop stall of a wrongly typed text argument at the page-message bound:
// the refusal quotes the start of the value without any user information, and
// that reading must not grow with the value. Two heartbeats run while one call
// is refused: the page calls the bare call channel (plugin:app|version) back
// to back, and the stand-in tray host reads the tray item's Status property
// back to back over D-Bus, which the window's main loop answers (the page's
// heartbeat also waits for the page's own work and WebKit's copy of the
// message; the tray's is the main loop's alone). Their longest waits are
// printed beside those of the same message refused for a short wrong value
// (the same size, its bulk in a member that is ignored), so what remains is
// the redaction's own cost. Shapes: an address whose left-out user information
// brings a slash to the scheme again and again, authorities that read as
// "name:" with no port and no "@" (their search for a later "@" used to start
// over each time), words of "name:password@", and plain text.
// Budget: under 50 ms. Run inside scripts/session-run.sh.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, makeProfile } from '../tests/e2e/harness.mjs';
import { HEARTBEAT_UNTIL_SETTLED, startTrayHeartbeat } from './heartbeat.mjs';

const ROUNDS = Number(process.env.CORVANE_WRONG_ARG_ROUNDS || 5);
// The envelope's own members (command, key, member names) fit in this much of
// the channel's bound of 1 Mi UTF-16 units.
const UNITS = 1024 * 1024 - 400;

const repeat = (head, unit, tail = '') => head + unit.repeat(Math.floor((UNITS - head.length - tail.length) / unit.length)) + tail;
const shapes = [
  ['"https:" and "a@/" over and over', repeat('https:', 'a@/')],
  ['"//a:b/" over and over', repeat('', '//a:b/')],
  ['"u:pw@h " over and over', repeat('', 'u:pw@h ')],
  ['"https://u:p/" over and over, one "@" at the end', repeat('', 'https://u:p/', '@h')],
  ['plain text', 'x'.repeat(UNITS)],
];

// One call, with the heartbeat until it settles and 200 ms more.
const PROBE = `const [cmd, args, done] = arguments;
  (async () => {
    const invoke = window.__CORVANE__.invoke;
    let longest = 0, calls = 0, settled = false, outcome = null, until = 1e12;
    invoke(cmd, args).then(() => 'answered', (e) => String(e)).then((o) => {
      settled = true;
      outcome = o;
      until = performance.now() + 200;
    });
${HEARTBEAT_UNTIL_SETTLED}`;

const dir = mkdtempSync(join(tmpdir(), 'corvane-wrong-arg-'));
const profile = makeProfile();
let host = null;
try {
  const app = await launch({ profile });
  try {
    await app.setTimeouts({ script: 300_000 });
    const { ask } = await startTrayHeartbeat(dir, (h) => { host = h; });

    const runs = [
      // download_artifact reads its arguments in its task, tail_bridge_log on the main loop.
      ['download_artifact', (value) => ({ url: 'https://x.invalid/a', expectedSize: value, filename: 'a' })],
      ['tail_bridge_log', (value) => ({ port: value })],
    ];
    console.log('main loop during a wrongly typed argument at the page-message bound (longest call round trip, worst of',
      ROUNDS, 'rounds):');
    for (const [cmd, args] of runs) {
      const measure = async (spec) => {
        let worst = 0, calls = 0, outcome = null, window = 0, windowCalls = 0;
        for (let r = 0; r < ROUNDS; r++) {
          await new Promise((res) => setTimeout(res, 150));  // under the rate check
          if ((await ask('start')) !== 'started') throw new Error('the tray heartbeat did not start');
          const res = await app.executeAsync(PROBE, cmd, spec);
          const stopped = await ask('stop');
          if (!stopped.startsWith('{')) throw new Error(`the tray heartbeat: ${stopped}`);
          const beat = JSON.parse(stopped);
          window = Math.max(window, beat.longest);
          windowCalls += beat.calls;
          if (res.error) throw new Error(res.error);
          if (/rate.?limit/i.test(res.outcome)) throw new Error(`${cmd}: ${res.outcome}`);
          if (!res.outcome.includes('invalid type: string')) throw new Error(`${cmd}: not refused as wrongly typed: ${res.outcome.slice(0, 200)}`);
          worst = Math.max(worst, res.longest);
          calls += res.calls;
          outcome = res.outcome;
        }
        return { worst, calls, outcome, window, windowCalls };
      };
      const floor = await measure({ ...args('a'), padding: 'x'.repeat(UNITS) });
      console.log(`  ${cmd}`);
      const line = (what, m) => `    ${what.padEnd(50)} page heartbeat ${m.worst.toFixed(1).padStart(6)} ms over ${m.calls} calls; `
        + `window's main loop ${m.window.toFixed(1).padStart(6)} ms over ${m.windowCalls} calls`;
      console.log(line('a short wrong value, the same message size', floor));
      for (const [what, value] of shapes) {
        const got = await measure(args(value));
        const at = got.outcome.indexOf('string ');
        console.log(`${line(what, got)}, quoted ${JSON.stringify(got.outcome.slice(at, at + 40))}… (budget: main loop under 50 ms)`);
      }
    }
  } finally {
    await app.quit();
  }
} finally {
  host?.kill('SIGTERM');
  profile.remove();
  rmSync(dir, { recursive: true, force: true });
}
