// End-to-end harness: the real launcher under WebKitWebDriver, driven over the
// W3C WebDriver protocol with plain HTTP on the loopback host.
//
// Every launch gets a fresh profile (HOME, XDG folders, runtime folder) unless
// one is passed, so tests share nothing but the display and the session bus
// that scripts/session-run.sh provides.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BINARY = process.env.CORVANE_LAUNCHER_BIN || join(ROOT, 'build/bin/corvane-launcher');
const DRIVER = process.env.CORVANE_WEBDRIVER || 'WebKitWebDriver';

// Generous limits: the machine may be slow and busy; nothing here measures time.
export const LIMIT_MS = 60_000;

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Polls `cond` until it returns a truthy value, which is returned.
export async function waitFor(cond, { timeout = LIMIT_MS, interval = 50, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await cond();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${message} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await sleep(interval);
  }
}

// Types `value` into the input that the script expression `field` names, the way
// the browser reports typing to React, and again until the field keeps it. A
// WebDriver script can run while a render of the page is still queued; that
// render then lands between the value and its input event, and the field reads
// what it read before. Answers what the field holds: a text field drops line
// breaks, as it does when a user pastes them.
export function fillField(app, field, value) {
  return waitFor(async () => {
    const held = await app.execute(`const el = ${field};
      if (!(el instanceof HTMLInputElement)) return null;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[0]);
      const held = el.value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return held;`, value);
    if (held === null) return null;
    return (await app.execute(`const el = ${field}; return el ? el.value : null;`)) === held ? { held } : null;
  }, { message: `the field to keep ${JSON.stringify(value)}` }).then((r) => r.held);
}

const SESSION_LIMIT_MS = 120_000;

export async function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

// A port of the Bridge range (5000-9999) that nothing holds on 127.0.0.1, above
// the ports of the page catalogue (which other tests' Bridges may hold).
export async function freeBridgePort() {
  for (;;) {
    const port = 5200 + Math.floor(Math.random() * 4800);
    const free = await new Promise((res) => {
      const s = createServer();
      s.once('error', () => res(false));
      s.listen(port, '127.0.0.1', () => s.close(() => res(true)));
    });
    if (free) return port;
  }
}

// A fresh profile: HOME and the XDG folders in one temporary folder.
export function makeProfile() {
  const base = mkdtempSync(join(tmpdir(), 'corvane-e2e-'));
  const home = join(base, 'home');
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(base, 'run'),
  };
  for (const d of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME]) mkdirSync(d, { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return {
    base,
    env,
    // The program's configuration folder ($XDG_CONFIG_HOME/<application id>), once it exists.
    configFolder() {
      const names = existsSync(env.XDG_CONFIG_HOME) ? readdirSync(env.XDG_CONFIG_HOME) : [];
      const own = names.filter((n) => n.endsWith('.launcher'));
      return own.length === 1 ? join(env.XDG_CONFIG_HOME, own[0]) : null;
    },
    remove() {
      // The web view's helper processes may still be writing their caches for a moment
      // after the program has ended.
      try {
        rmSync(base, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      } catch (e) {
        // A temporary folder left behind is no fault of the program under test.
        console.log(`# profile ${base} not removed: ${e.code ?? e.message}`);
      }
    },
  };
}

function processState(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
  } catch {
    return null;
  }
}
// Every process below `pid` (zombies included), with its command name and state.
export function descendants(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(fields[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(name), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), state: fields[0] });
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) || []) {
      out.push(c);
      walk(c.pid);
    }
  };
  walk(pid);
  return out;
}

// The process and everything below it, as ids.
export function processTree(pid) {
  return [pid, ...descendants(pid).map((p) => p.pid)];
}

export function isRunning(pid) {
  const s = processState(pid);
  return s !== null && s !== 'Z' && s !== 'X';
}

// Whether process `pid` holds a socket listening on TCP `port` (IPv4 or IPv6).
function listensOn(pid, port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[1].endsWith(`:${hex}`) && f[3] === '0A') inodes.add(f[9]);
    }
  }
  if (inodes.size === 0) return false;
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return inodes.has(/^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1]);
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

function childrenOf(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

class WebDriverError extends Error {}

// One launch of the program, driven through its own WebKitWebDriver.
export class Launcher {
  constructor(profile, ownsProfile, { binary = BINARY, ready } = {}) {
    this.binary = binary;
    this.ready = ready ?? 'return document.readyState === "complete" && !!window.__CORVANE__';
    this.profile = profile;
    this.ownsProfile = ownsProfile;
    this.env = { ...process.env, ...profile.env };
  }

  async #request(method, path, body) {
    let res;
    try {
      res = await fetch(`http://127.0.0.1:${this.port}${path}`, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
    } catch (e) {
      throw new WebDriverError(`${method} ${path}: ${e.message}${e.cause ? ` (${e.cause.message ?? e.cause})` : ''}`);
    }
    const json = await res.json();
    if (!res.ok) throw new WebDriverError(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }
  #session(method, path, body) {
    return this.#request(method, `/session/${this.sessionId}${path}`, body);
  }

  // The free port is only free when it is picked: another test's process can
  // take it first, and then the answers would come from that process. The
  // driver counts as started once it is itself listening there; one that ended
  // (its port taken) is started again on another port.
  async #startDriver() {
    for (let attempt = 1; ; attempt++) {
      this.port = await freePort();
      this.driverLog = '';
      // ownProcessGroup: the driver and the program it starts lead a process group of their
      // own, so a test can signal that group as a terminal's Ctrl-C would (signalGroup()).
      // user: {uid, gid}: the driver, and so the program, run as that user (with no supplementary groups).
      const driver = spawn(DRIVER, [`--port=${this.port}`], {
        env: this.env, stdio: ['ignore', 'pipe', 'pipe'], detached: !!this.ownProcessGroup, cwd: this.cwd,
        ...(this.user ? { uid: this.user.uid, gid: this.user.gid } : {}),
      });
      this.driver = driver;
      driver.stdout.on('data', (d) => (this.driverLog += d));
      driver.stderr.on('data', (d) => (this.driverLog += d));
      const ended = () => driver.exitCode !== null || driver.signalCode !== null;
      const up = await waitFor(async () => {
        if (ended()) return 'ended';
        return listensOn(driver.pid, this.port) && (await this.#request('GET', '/status')).ready && 'up';
      }, { message: 'WebKitWebDriver' });
      if (up === 'up') return;
      if (attempt === 3) throw new WebDriverError(`WebKitWebDriver ended at its start:\n${this.driverLog}`);
    }
  }

  #capabilities(args, automationFlag) {
    return {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: this.binary, args: [...(automationFlag ? ['--automation'] : []), ...args] },
        },
      },
    };
  }

  async start(args) {
    await this.#startDriver();
    // Start-to-interactive, as the benchmark reads it: from the session
    // request (the program's start) to the first moment the page is usable.
    this.requestedAt = performance.now();
    const session = await this.#untilProgramEnds(this.#request('POST', '/session', this.#capabilities(args, true)));
    this.sessionId = session.sessionId;
    await this.waitFor(() => this.execute(this.ready), { interval: this.pollMs ?? 50, message: 'the page and its page API' });
    this.readyAt = performance.now();
    this.pid = await waitFor(() => childrenOf(this.driver.pid).find((p) => isRunning(p)), { message: 'launcher process' });
    return this;
  }

  // WebDriver waits for a session from a program that has already ended (it
  // could not open the display, say) for ever: end the wait with the program's
  // own words once it has run and is gone.
  async #untilProgramEnds(request) {
    let watch;
    let limit;
    const ended = new Promise((_, reject) => {
      let seen = false;
      // A session that has not begun in two minutes will not: say so with the driver's words.
      limit = setTimeout(() => reject(new WebDriverError(`no session after ${SESSION_LIMIT_MS / 1000} s:\n${this.driverLog}`)), SESSION_LIMIT_MS);
      watch = setInterval(() => {
        const running = childrenOf(this.driver.pid).some((p) => isRunning(p));
        if (running) seen = true;
        else if (seen) reject(new WebDriverError(`the program ended before its session began:\n${this.driverLog}`));
      }, 100);
    });
    try {
      return await Promise.race([request, ended]);
    } finally {
      clearInterval(watch);
      clearTimeout(limit);
    }
  }

  // Asks for a session of the program started without --automation. WebDriver
  // waits for an automation session that never comes, so the request is given
  // up after `limit`; resolves with whether a session came and whether the
  // program itself ran meanwhile.
  async requestWithoutAutomationFlag(limit) {
    await this.#startDriver();
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), limit);
    let sawProgram = false;
    const watch = setInterval(() => {
      sawProgram ||= childrenOf(this.driver.pid).some((p) => isRunning(p));
    }, 100);
    let created = false;
    try {
      const res = await fetch(`http://127.0.0.1:${this.port}/session`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(this.#capabilities([], false)),
        signal: abort.signal,
      });
      const json = await res.json();
      created = res.ok && !!json.value?.sessionId;
      this.sessionId = json.value?.sessionId;
    } catch {
      // given up: no session
    } finally {
      clearTimeout(timer);
      clearInterval(watch);
    }
    this.pid = childrenOf(this.driver.pid).find((p) => isRunning(p));
    return { created, sawProgram };
  }

  // Runs `script` (a function body) in the page; resolves with its return value.
  execute(script, ...args) {
    return this.#session('POST', '/execute/sync', { script, args });
  }
  // `script` ends by calling its last argument with the result.
  executeAsync(script, ...args) {
    return this.#session('POST', '/execute/async', { script, args });
  }

  // One call through window.__CORVANE__.invoke: {ok: true, value} or {ok: false, error}.
  invoke(cmd, args = {}) {
    return this.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__CORVANE__.invoke(cmd, args).then(
         (v) => done({ ok: true, value: v === undefined ? null : v }),
         (e) => done({ ok: false, error: e }));`,
      cmd,
      args,
    );
  }

  // Clicks an element that a script returned (execute() answers a DOM element
  // as a WebDriver element reference) the way a user does: WebDriver's element
  // click, which scrolls it into view and sends real pointer events.
  click(element) {
    const id = element?.['element-6066-11e4-a52e-4f735466cecf'];
    if (!id) throw new Error(`not an element: ${JSON.stringify(element)}`);
    return this.#session('POST', `/element/${id}/click`, {});
  }

  // Presses and releases one key (a WebDriver key value, e.g. '\uE00C' for Escape)
  // in the focused element.
  pressKey(key) {
    return this.#session('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
    });
  }

  url() {
    return this.#session('GET', '/url');
  }
  navigate(url) {
    return this.#session('POST', '/url', { url });
  }
  setTimeouts(timeouts) {
    return this.#session('POST', '/timeouts', timeouts);
  }
  windowRect() {
    return this.#session('GET', '/window/rect');
  }
  setWindowRect(rect) {
    return this.#session('POST', '/window/rect', rect);
  }
  // Screenshots are artifacts, not checks. The web view (without compositing,
  // as under Xvfb here) answers a screenshot with its next paint, and a page
  // that stands still does not paint: while the shot is pending, the root
  // element's outline flips between none and a transparent one, which makes
  // the page paint and alters no pixel; the root's own outline is put back
  // after. A shot that still never comes is noted and skipped (null) instead of
  // holding the test for the HTTP client's five-minute limit.
  async screenshot(file, { timeout = 30_000 } = {}) {
    let timer;
    const late = new Promise((r) => (timer = setTimeout(() => r(null), timeout)));
    const shot = this.#session('GET', '/screenshot').catch((e) => `failed: ${e.message}`);
    const repaint = () =>
      this.execute(`const s = document.documentElement.style;
        if (!('__corvaneOutline' in window)) window.__corvaneOutline = s.outline;
        s.outline = s.outline === '1px solid transparent' ? window.__corvaneOutline : '1px solid transparent';`).catch(() => {});
    const repainter = setInterval(repaint, 200);
    const data = await Promise.race([shot, late]);
    clearTimeout(timer);
    clearInterval(repainter);
    await this.execute(`if ('__corvaneOutline' in window) {
        document.documentElement.style.outline = window.__corvaneOutline;
        delete window.__corvaneOutline;
      }`).catch(() => {});
    if (typeof data !== 'string' || data.startsWith('failed: ')) {
      console.log(`# screenshot ${file ?? ''} not taken (${data ?? 'late'})`);
      return null;
    }
    const png = Buffer.from(data, 'base64');
    if (file) writeFileSync(file, png);
    return png;
  }

  waitFor(cond, opts) {
    return waitFor(cond, opts);
  }

  // Another launch of the program with this launch's profile; resolves with
  // {code, signal, output} once it has ended.
  launchAgain(args = [], { env = {}, timeout = LIMIT_MS } = {}) {
    return runProgram(args, { env: { ...this.env, ...env }, timeout });
  }

  running() {
    return this.pid !== undefined && isRunning(this.pid);
  }

  // Sends `signal` to every process of the group that the driver leads (launch with
  // ownProcessGroup): the driver, the program and whatever stayed in the program's group.
  signalGroup(signal) {
    process.kill(-this.driver.pid, signal);
  }

  // The page this session drove is gone (its web process was killed): ending
  // the session no longer ends the program, so quit() ends it by its id.
  pageLost() {
    this.sessionEndsProgram = false;
  }

  // Ends the WebDriver session (which ends the program) and waits until the
  // program is gone, so a next launch with the same profile starts fresh.
  async quit() {
    let ended = false;
    if (this.sessionId) {
      try {
        await this.#request('DELETE', `/session/${this.sessionId}`);
        ended = this.sessionEndsProgram !== false;
      } catch {
        // the driver may already be gone
      }
      this.sessionId = undefined;
    }
    if (this.pid !== undefined) {
      // Without a session the driver does not end the program: we do, by its id.
      if (!ended && isRunning(this.pid)) process.kill(this.pid, 'SIGTERM');
      try {
        await waitFor(() => !isRunning(this.pid), { timeout: 15_000, message: 'the launcher to end' });
      } catch {
        process.kill(this.pid, 'SIGKILL');
        await waitFor(() => !isRunning(this.pid), { message: 'the launcher to end' });
      }
    }
    if (this.driver && this.driver.exitCode === null && this.driver.signalCode === null) {
      const ended = new Promise((r) => this.driver.once('exit', r));
      this.driver.kill('SIGTERM');
      await ended;
    }
    if (this.ownsProfile) this.profile.remove();
  }
}

// Starts the program under WebDriver. `profile`: keep one across launches
// (e.g. to see the window state restored); a fresh one otherwise.
// `binary` and `ready` (a script body answering true once the page is usable)
// serve the benchmarks, which start other programs the same way. `cwd`: the
// folder the program is started from (the driver's, which it inherits).
export async function launch({ env = {}, args = [], profile, binary, ready, pollMs, ownProcessGroup, cwd, user } = {}) {
  const own = !profile;
  const p = profile ?? makeProfile();
  const l = new Launcher({ ...p, env: { ...p.env, ...env } }, own, { binary, ready });
  l.pollMs = pollMs;
  l.ownProcessGroup = ownProcessGroup;
  l.cwd = cwd;
  l.user = user;
  try {
    await l.start(args);
  } catch (e) {
    const log = l.driverLog;
    await l.quit().catch(() => {});
    e.message += log ? `\nWebKitWebDriver output:\n${log}` : '';
    throw e;
  }
  return l;
}

// A launcher object that has not started anything (for the special starts above).
export function unstarted({ env = {} } = {}) {
  const p = makeProfile();
  return new Launcher({ ...p, env: { ...p.env, ...env } }, true);
}

// Runs the program directly (no WebDriver) and waits for it to end.
export function runProgram(args, { env = process.env, timeout = LIMIT_MS } = {}) {
  return new Promise((res, rej) => {
    const child = spawn(BINARY, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      rej(new Error(`the program did not end within ${timeout} ms:\n${output}`));
    }, timeout);
    child.on('error', rej);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      res({ code, signal, output });
    });
  });
}

// A private D-Bus session bus: the daemon and its address, once it prints it.
export function startBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((res, rej) => {
    let out = '';
    daemon.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) res({ daemon, address: out.split('\n')[0].trim() });
    });
    daemon.once('exit', () => rej(new Error('dbus-daemon ended')));
  });
}
