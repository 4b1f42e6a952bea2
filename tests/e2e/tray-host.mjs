// The stand-in tray host (tools/standin/status_notifier_host.py, on the test's
// own session bus; python3-dbus and python3-gi from scripts/deps.sh): the tray
// item's menu as a tray on the desktop shows it, read back over D-Bus.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { waitFor } from './harness.mjs';

const STANDIN = resolve(dirname(fileURLToPath(import.meta.url)), '../../tools/standin');

// `click`: the label of a menu item the host clicks once, as soon as it shows
// enabled, and (with `clickWhen`) that file exists. `dir`: a folder of the
// test's for the host's files. `env`: added to the host's environment (a bus
// of the test's own, say).
export async function startTrayHost(dir, { click, clickWhen, env = {} } = {}) {
  const out = join(dir, 'tray.json');
  const ready = `${out}.ready`;
  const args = [join(STANDIN, 'status_notifier_host.py'), '--out', out, '--ready', ready,
    ...(click ? ['--click', click] : []), ...(clickWhen ? ['--click-when', clickWhen] : [])];
  const child = spawn('/usr/bin/python3', args, { stdio: 'ignore', env: { ...process.env, ...env } });
  const started = await waitFor(() => existsSync(ready) || child.exitCode !== null, { message: 'the tray host' });
  if (!started || child.exitCode !== null) throw new Error('the stand-in tray host did not start');
  const reading = () => (existsSync(out) ? JSON.parse(readFileSync(out, 'utf8')) : undefined);
  return {
    // The menu's entries ({label, enabled, separator}) as last read.
    menu: () => reading()?.menu ?? [],
    // The first menu entry tells the sign-in state.
    statusLine: () => reading()?.menu?.[0]?.label,
    // Every registration the watcher took ("<bus name><path>"), in order.
    registered: () => reading()?.registered ?? [],
    stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.once('exit', r), child.kill('SIGTERM')))),
  };
}
