// The page comes back when its web process dies: the program reloads its own
// start page and keeps its native side; a page that keeps dying is given up
// with a native error dialog, and a second launch brings it back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { launch, waitFor } from './harness.mjs';

// Every process below `pid`, with its command name.
function descendants(pid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (fields[0] === 'Z') continue;
      parents.set(Number(name), { ppid: Number(fields[1]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    for (const [child, info] of parents) {
      if (info.ppid !== p) continue;
      out.push({ pid: child, comm: info.comm });
      walk(child);
    }
  };
  walk(pid);
  return out;
}

// The web processes of the launcher (the kernel cuts the name to 15 characters).
function webProcesses(app) {
  return descendants(app.pid)
    .filter((p) => p.comm.startsWith('WebKitWebProces'))
    .map((p) => p.pid);
}

// The launcher's visible top-level windows, as the X server sees them.
function visibleWindows(app) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid)], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

describe('page recovery', () => {
  let app;
  before(async () => {
    app = await launch();
    await app.waitFor(() => app.execute('return !!document.querySelector("[data-testid=app-shell]")'), {
      message: 'the app shell',
    });
    // A dead page answers nothing: let scripts give up quickly and be asked again.
    await app.setTimeouts({ script: 3000 });
  });
  after(async () => {
    await app?.quit();
  });

  // Kills the page's web process with SIGKILL and waits for a live page.
  async function killAndWaitForLivePage() {
    await app.execute('window.__beforeTheCrash = true');
    const [victim] = await waitFor(() => {
      const w = webProcesses(app);
      return w.length > 0 && w;
    }, { message: 'the web process' });
    process.kill(victim, 'SIGKILL');
    await waitFor(() => !webProcesses(app).includes(victim), { message: 'the web process to die' });
    await app.waitFor(
      () => app.execute(`return window.__beforeTheCrash === undefined &&
        !!document.querySelector("[data-testid=app-shell]") && !!window.__CORVANE__`),
      { message: 'a live page after the crash' },
    );
  }

  test('kill -9 of the web process brings back a live page; the native side is untouched', async () => {
    const sessionBefore = await app.invoke('get_session');
    await killAndWaitForLivePage();
    assert.ok(app.running(), 'the program itself lives on');
    assert.equal(await app.url(), 'app://localhost/');
    // The page reaches the core again with the same invoke key and the same state.
    assert.deepEqual(await app.invoke('get_session'), sessionBefore);
    assert.deepEqual(await app.invoke('plugin:os|platform'), { ok: true, value: 'linux' });
    await app.screenshot('test-artifacts/e2e-page-recovery-after-crash.png');
  });

  test('a page that keeps dying is given up with a native dialog; a second launch brings it back', async () => {
    // The first test's crash counts too: three more within the minute are one too many.
    await killAndWaitForLivePage();
    await killAndWaitForLivePage();
    assert.equal(visibleWindows(app).length, 1);
    const [victim] = webProcesses(app);
    process.kill(victim, 'SIGKILL');
    // No reload loop: the shell shows its error dialog beside the window instead.
    await waitFor(() => visibleWindows(app).length === 2, { message: 'the error dialog' });
    assert.deepEqual(webProcesses(app).filter((p) => p !== victim), [], 'no page was loaded again');
    assert.ok(app.running());

    const second = await app.launchAgain([]);
    assert.equal(second.code, 0, second.output);
    await app.waitFor(
      () => app.execute('return !!document.querySelector("[data-testid=app-shell]") && !!window.__CORVANE__'),
      { message: 'a live page after the second launch' },
    );
    assert.deepEqual(await app.invoke('plugin:os|platform'), { ok: true, value: 'linux' });
  });
});
