// Every peer of the dashboard's road on the loopback host, started and stopped
// by the caller (tests and benchmarks):
//   - the downloads site over HTTPS with a test authority made here, serving
//     both channels' manifests and the artifacts of a releases file
//     (tools/standin/releases.json, copied so that a test can publish);
//   - the CONNECT proxy through which the web view and the native client reach
//     it as https://downloads.<root domain>;
//   - the account site and the authentication service of the sign-in;
//   - the installing desktop opener with the simulated browser (whose installers
//     can be held before they place their product);
//   - optionally the recording notification daemon on the session bus.
// `env` is what the launcher needs to use them (pass it to launch()).
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { join } from 'node:path';

import { BINARY, waitFor } from './harness.mjs';
import { artifact, readReleases } from '../../tools/standin/release-catalogue.mjs';

const ROOT = new URL('../..', import.meta.url).pathname;
export const STANDIN = join(ROOT, 'tools/standin');
// The build's root domain and reverse-DNS prefix (CMake's settings; shipped values by default).
export const ROOT_DOMAIN = process.env.CORVANE_TEST_ROOT_DOMAIN || 'corvane.ai';
export const RDNS_PREFIX = process.env.CORVANE_TEST_RDNS_PREFIX || 'com.corvane.ai.';
export const DOWNLOADS_HOST = `downloads.${ROOT_DOMAIN}`;

const lines = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);

// One stand-in on a port of its own choosing: resolves with its process and port once
// it has written the port file (and fails if it ends first).
export function startStandin(script, args, portFile) {
  const child = spawn(process.execPath, [join(STANDIN, script), '--port-file', portFile, ...args], { stdio: 'ignore' });
  return waitFor(() => (child.exitCode !== null ? Promise.reject(new Error(`${script} ended`)) : existsSync(portFile)), {
    message: script,
  }).then(() => ({ child, port: Number(readFileSync(portFile, 'utf8')) }));
}

// The downloads site on loopback HTTPS, with a test authority of its own in
// <dir>/certs, and a CONNECT proxy in front of it; `siteArgs` are the site's
// further options. Answers both processes, the authority's file and the proxy
// record the commands take.
export async function startSiteBehindProxy(dir, siteArgs = []) {
  const certs = join(dir, 'certs');
  execFileSync(join(STANDIN, 'make-test-certs.sh'), [certs, DOWNLOADS_HOST]);
  const site = await startStandin('downloads-site.mjs',
    ['--cert', join(certs, 'server.pem'), '--key', join(certs, 'server-key.pem'), ...siteArgs], join(dir, 'site.port'));
  try {
    const proxyServer = await startStandin('connect-proxy.mjs', ['--https-target', String(site.port)], join(dir, 'proxy.port'));
    return { ca: join(certs, 'ca.pem'), site, proxyServer, proxy: { scheme: 'http', host: '127.0.0.1', port: proxyServer.port } };
  } catch (e) {
    site.child.kill('SIGTERM');
    throw e;
  }
}

const stopChild = (child) =>
  new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : (child.once('exit', r), child.kill('SIGTERM'))));

export async function startRoad(dir, { notifications = false } = {}) {
  mkdirSync(dir, { recursive: true });
  const certs = join(dir, 'certs');
  execFileSync(join(STANDIN, 'make-test-certs.sh'), [certs, DOWNLOADS_HOST]);
  const releasesFile = join(dir, 'releases.json');
  copyFileSync(join(STANDIN, 'releases.json'), releasesFile);
  const gate = join(dir, 'downloads.gate');
  const installGate = join(dir, 'installs.gate');
  const siteLog = join(dir, 'site.log');
  const downloads = join(dir, 'downloads');
  mkdirSync(downloads, { recursive: true });

  const children = [];
  const siteArgs = ['--cert', join(certs, 'server.pem'), '--key', join(certs, 'server-key.pem'), '--releases', releasesFile,
    '--gate', gate, '--root-domain', ROOT_DOMAIN, '--rdns-prefix', RDNS_PREFIX, '--log', siteLog];
  const sitePortFile = join(dir, 'site.port');
  let site = await startStandin('downloads-site.mjs', siteArgs, sitePortFile);
  const sitePort = site.port;
  children.push(site.child);
  const proxy = await startStandin('connect-proxy.mjs', ['--https-target', String(site.port), '--log', join(dir, 'proxy.log')],
    join(dir, 'proxy.port'));
  children.push(proxy.child);
  const account = await startStandin('account_site.mjs', [], join(dir, 'account.port'));
  children.push(account.child);
  const auth = await startStandin('auth_service.mjs', [], join(dir, 'auth.port'));
  children.push(auth.child);
  const accountBase = `http://127.0.0.1:${account.port}`;
  const authBase = `http://127.0.0.1:${auth.port}`;
  await fetch(`${accountBase}/_standin/config`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ supabase_url: authBase, publishable_key: 'road-key', token: 'road-token-1' }),
  });

  let notifier;
  const notifyLog = join(dir, 'notifications.log');
  if (notifications) {
    const ready = join(dir, 'notifier.ready');
    notifier = spawn('/usr/bin/python3', [join(STANDIN, 'notification_daemon.py'), '--log', notifyLog,
      '--caps-file', join(dir, 'notifier.caps'), '--ready', ready], { stdio: 'ignore' });
    await waitFor(() => existsSync(ready) || notifier.exitCode !== null, { message: 'the notification daemon' });
    if (notifier.exitCode !== null) throw new Error('the recording notification daemon did not start');
    children.push(notifier);
  }

  const proxyUrl = `http://127.0.0.1:${proxy.port}`;
  const logs = {
    opened: join(dir, 'opened.log'),
    installs: join(dir, 'installs.log'),
    products: join(dir, 'products.log'),
    callbacks: join(dir, 'callbacks.log'),
  };
  const env = {
    CORVANE_ACCOUNT_URL: accountBase,
    CORVANE_OPENER: join(STANDIN, 'desktop-opener.sh'),
    CORVANE_OPENER_LOG: logs.opened,
    CORVANE_INSTALL_LOG: logs.installs,
    CORVANE_INSTALL_GATE: installGate,
    CORVANE_PRODUCT_LOG: logs.products,
    CORVANE_BROWSER_LAUNCH: BINARY,
    CORVANE_BROWSER_LOG: logs.callbacks,
    // The web view's way to the downloads site (only under --automation).
    CORVANE_STANDIN_PROXY: proxyUrl,
    CORVANE_STANDIN_CERTS: join(certs, 'server.pem'),
    // The native client's: the environment proxy and the test authority.
    SSL_CERT_FILE: join(certs, 'ca.pem'),
    HTTPS_PROXY: proxyUrl,
    https_proxy: '', HTTP_PROXY: '', http_proxy: '', ALL_PROXY: '', all_proxy: '', NO_PROXY: '', no_proxy: '',
    TMPDIR: downloads,
  };

  // The downloads site at its own port, for the test's own requests.
  const get = (path) =>
    new Promise((resolve, reject) => {
      const req = https.get({ host: '127.0.0.1', port: site.port, path, servername: DOWNLOADS_HOST,
        ca: readFileSync(join(certs, 'ca.pem')), headers: { host: DOWNLOADS_HOST } }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      });
      req.on('error', reject);
    });

  return {
    env,
    dir,
    proxyPort: proxy.port,
    proxyRecord: { scheme: 'http', host: '127.0.0.1', port: proxy.port },
    origin: `https://${DOWNLOADS_HOST}`,
    get,
    releases: () => readReleases(releasesFile),
    // Replaces the published releases (atomically, as a site publishes).
    publish(releases) {
      writeFileSync(`${releasesFile}.tmp`, JSON.stringify(releases, null, 2));
      renameSync(`${releasesFile}.tmp`, releasesFile);
    },
    artifactOf(key, version, arch = 'x64') {
      const p = readReleases(releasesFile).products.find((x) => x.key === key);
      return artifact(p, version, arch, { rdnsPrefix: RDNS_PREFIX });
    },
    // While held, every artifact download stops half-way.
    holdDownloads: () => writeFileSync(gate, ''),
    releaseDownloads: () => rmSync(gate, { force: true }),
    // While trickling, every artifact download slows to a few bytes now and then after half-way.
    trickleDownloads: () => writeFileSync(gate, 'trickle'),
    // While held, an installer the opener started has not placed its product yet.
    holdInstalls: () => writeFileSync(installGate, ''),
    releaseInstalls: () => rmSync(installGate, { force: true }),
    // The downloads site goes away (connections to it are refused) and comes back at the same address.
    stopSite: () => stopChild(site.child),
    async startSite() {
      if (site.child.exitCode === null && site.child.signalCode === null) return;
      rmSync(sitePortFile, { force: true });
      site = await startStandin('downloads-site.mjs', [...siteArgs, '--port', String(sitePort)], sitePortFile);
      children.push(site.child);
    },
    // Another CONNECT proxy to the site, on the given port; resolves to its stop function.
    async startProxyAt(port) {
      const portFile = join(dir, `proxy-${port}.port`);
      rmSync(portFile, { force: true });
      const extra = await startStandin('connect-proxy.mjs', ['--https-target', String(sitePort), '--port', String(port)], portFile);
      children.push(extra.child);
      return () => stopChild(extra.child);
    },
    siteRequests: () => lines(siteLog).map((l) => JSON.parse(l)),
    proxyRequests: () => lines(join(dir, 'proxy.log')).map((l) => JSON.parse(l)),
    opened: () => lines(logs.opened),
    installs: () => lines(logs.installs),
    productOpens: () => lines(logs.products),
    // A new user's road starts with no installs or product opens of earlier tests on record.
    forgetInstallsAndOpens: () => {
      for (const f of [logs.installs, logs.products]) rmSync(f, { force: true });
    },
    notifications: () => lines(notifyLog).map((l) => JSON.parse(l)),
    accountRequests: async () => (await fetch(`${accountBase}/_standin/requests`)).json(),
    async stop() {
      for (const c of children.reverse()) await stopChild(c);
    },
  };
}
