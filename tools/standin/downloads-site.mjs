#!/usr/bin/env node
// Stand-in downloads site on 127.0.0.1, speaking HTTP/1.1 over TLS (or plain
// with --plain). Each connection carries one request and is then closed, so
// every mode below controls exactly what reaches the client.
//
//   node downloads-site.mjs --port-file F [--cert C --key K | --plain]
//        [--root DIR] [--releases FILE [--gate FILE] [--root-domain D] [--rdns-prefix P]]
//        [--log FILE] [--port N]
//
// Routes:
//   /bytes/<size>        <size> bytes of the pattern byte(i) = i % 251
//        ?length=none    chunked, no Content-Length
//        ?length=<n>     Content-Length <n> whatever is sent (a wrong length)
//        ?cut=<k>        close the connection after <k> body bytes, without a TLS close
//        ?stall=<k>      stop after <k> body bytes and keep the connection open
//        ?trickle=<ms>   after the head, one body byte every <ms> milliseconds
//        ?burst=<k>&gap=<ms>  after the head, <k> body bytes at once, then nothing
//                        for <ms> milliseconds, again and again
//        ?fill=<hh>      every byte the byte of hex value <hh> instead of the pattern
//   /status/<code>       that status with a short text body
//   /redirect/<code>?to=<url>   a redirect to <url>
//   /loop                a redirect to itself
//   /raw/bad-utf8        "ok \xff\xfe done" as text/plain
//   /raw/redirect?to=<u> a 302 whose Location is <u> with each %XX as that very
//                        byte (so a Location can hold a byte that is not UTF-8)
//   /<channel>/latest.json, /<channel>/release-history.json, /artifacts/...
//                        with --releases: the releases of that file (re-read at
//                        every manifest request, so a test publishes a release
//                        by rewriting it), their artifacts and real SHA-256
//                        (release-catalogue.mjs), at https://downloads.<root domain>.
//                        While the --gate file exists, an artifact stops after
//                        half its bytes and goes on once the file is removed;
//                        while it holds the word "trickle", the rest comes 16
//                        bytes every 50 ms instead.
//   anything else        the file under --root, or 404
// Every answer carries the CORS headers a page of the program's own origin
// (app://localhost) needs to read it; OPTIONS answers a preflight.
// --log appends one JSON line per request: {"method","target","host","accept","origin","time"}
// (time: milliseconds since the epoch), plus "authorization", "apikey" and
// "cookie" when the request carried them.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';

import { listenOnLoopback, opt, readHead } from './loopback.mjs';
import { artifactAt, channelDocuments, readReleases } from './release-catalogue.mjs';

const plain = process.argv.slice(2).includes('--plain');
const root = opt('--root');
const logFile = opt('--log');
const releasesFile = opt('--releases');
const gateFile = opt('--gate');
const rootDomain = opt('--root-domain') ?? 'corvane.ai';
const rdnsPrefix = opt('--rdns-prefix') ?? 'com.corvane.ai.';
const publicOrigin = `https://downloads.${rootDomain}`;
const PAGE_ORIGIN = 'app://localhost';

const PATTERN = Buffer.alloc(251 * 256);
for (let i = 0; i < PATTERN.length; i++) PATTERN[i] = i % 251;

function reason(code) {
  return { 200: 'OK', 301: 'Moved Permanently', 302: 'Found', 303: 'See Other', 304: 'Not Modified',
           204: 'No Content', 307: 'Temporary Redirect', 308: 'Permanent Redirect', 404: 'Not Found',
           500: 'Internal Server Error' }[code] ?? 'Whatever';
}

// The CORS headers for the request being answered, if its page is ours. Set by
// handle(), which writes every answer's head before its first await.
let cors = {};

function head(code, headers) {
  let s = `HTTP/1.1 ${code} ${reason(code)}\r\nConnection: close\r\n`;
  for (const [k, v] of Object.entries(cors)) s += `${k}: ${v}\r\n`;
  for (const [k, v] of Object.entries(headers)) s += `${k}: ${v}\r\n`;
  return s + '\r\n';
}

function write(sock, buf) {
  return new Promise((resolve) => {
    if (sock.destroyed) return resolve(false);
    if (sock.write(buf)) resolve(true);
    else sock.once('drain', () => resolve(true));
  });
}

// Pattern bytes [from, to) as buffers of at most 64 KiB, each aligned so that
// byte i is i % 251.
function* slices(from, to) {
  let pos = from;
  while (pos < to) {
    const off = pos % 251;
    const n = Math.min(to - pos, 65536, PATTERN.length - off);
    yield PATTERN.subarray(off, off + n);
    pos += n;
  }
}

async function serveBytes(sock, size, q) {
  const chunked = q.get('length') === 'none';
  const fill = q.has('fill') ? Buffer.alloc(65536, parseInt(q.get('fill'), 16)) : null;
  const headers = { 'Content-Type': 'application/octet-stream' };
  if (chunked) headers['Transfer-Encoding'] = 'chunked';
  else headers['Content-Length'] = q.get('length') ?? String(size);
  await write(sock, head(200, headers));
  if (q.has('trickle')) {
    const every = Number(q.get('trickle'));
    for (let i = 0; i < size && !sock.destroyed; i++) {
      const b = PATTERN.subarray(i % 251, i % 251 + 1);
      if (!(await write(sock, chunked ? Buffer.concat([Buffer.from('1\r\n'), b, Buffer.from('\r\n')]) : b))) return;
      await sleep(every);
    }
    if (chunked && !sock.destroyed) await write(sock, '0\r\n\r\n');
    return sock.end();
  }
  if (q.has('burst')) {
    const burst = Number(q.get('burst'));
    const gap = Number(q.get('gap') ?? 1000);
    for (let pos = 0; pos < size && !sock.destroyed;) {
      const end = Math.min(size, pos + burst);
      const b = Buffer.concat([...slices(pos, end)]);
      if (!(await write(sock, chunked ? Buffer.concat([Buffer.from(b.length.toString(16) + '\r\n'), b, Buffer.from('\r\n')]) : b))) return;
      pos = end;
      if (pos < size) await sleep(gap);
    }
    if (chunked && !sock.destroyed) await write(sock, '0\r\n\r\n');
    return sock.end();
  }
  const cut = q.has('cut') ? Number(q.get('cut')) : undefined;
  const stall = q.has('stall') ? Number(q.get('stall')) : undefined;
  const stop = Math.min(size, cut ?? Infinity, stall ?? Infinity);
  for (let s of slices(0, stop)) {
    if (fill) s = fill.subarray(0, s.length);
    const ok = chunked ? await write(sock, Buffer.concat([Buffer.from(s.length.toString(16) + '\r\n'), s, Buffer.from('\r\n')]))
                       : await write(sock, s);
    if (!ok) return;
  }
  if (stall !== undefined && stall <= size) return;  // hold the connection open
  if (cut !== undefined && cut <= size) {
    // Let the bytes leave, then drop the connection with no orderly TLS close.
    sock.write('', () => sock.destroy());
    return;
  }
  if (chunked) await write(sock, '0\r\n\r\n');
  sock.end();
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The gate file's word: null when there is none.
function gateWord() {
  try {
    return fs.readFileSync(gateFile, 'utf8').trim();
  } catch {
    return null;
  }
}

async function serveArtifact(sock, bytes) {
  await write(sock, head(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length }));
  const half = bytes.length >> 1;
  let pos = 0;
  while (pos < bytes.length) {
    if (pos >= half && pos - 65536 < half) {
      for (let word = gateFile && gateWord(); word !== null && word !== undefined && !sock.destroyed && pos < bytes.length; word = gateWord()) {
        if (word === 'trickle') {
          if (!(await write(sock, bytes.subarray(pos, Math.min(bytes.length, pos + 16))))) return;
          pos = Math.min(bytes.length, pos + 16);
        }
        await sleep(50);
      }
      if (sock.destroyed) return;
    }
    const end = Math.min(bytes.length, pos + 65536);
    if (!(await write(sock, bytes.subarray(pos, end)))) return;
    pos = end;
  }
  sock.end();
}

async function sendJson(sock, value) {
  const body = Buffer.from(JSON.stringify(value, null, 2));
  await write(sock, head(200, { 'Content-Type': 'application/json', 'Content-Length': body.length, 'Cache-Control': 'no-store' }));
  await write(sock, body);
  return sock.end();
}

async function handle(sock, method, target, headers) {
  if (logFile) {
    const line = { method, target, host: headers.host ?? '', accept: headers.accept ?? '', origin: headers.origin ?? '', time: Date.now() };
    // Credentials that reached this host, so tests can tell they never should have.
    for (const name of ['authorization', 'apikey', 'cookie']) if (headers[name] !== undefined) line[name] = headers[name];
    fs.appendFileSync(logFile, JSON.stringify(line) + '\n');
  }
  cors = headers.origin === PAGE_ORIGIN ? { 'Access-Control-Allow-Origin': PAGE_ORIGIN, Vary: 'Origin' } : {};
  const url = new URL(target, 'http://stand-in');
  const q = url.searchParams;
  let m;
  if (method === 'OPTIONS') {
    const allow = { 'Access-Control-Allow-Methods': 'GET, HEAD', 'Access-Control-Max-Age': '600', 'Content-Length': 0 };
    if (headers['access-control-request-headers']) allow['Access-Control-Allow-Headers'] = headers['access-control-request-headers'];
    await write(sock, head(204, allow));
    return sock.end();
  }
  if (releasesFile) {
    const releases = readReleases(releasesFile);
    if ((m = url.pathname.match(/^\/([a-z]+)\/(latest|release-history)\.json$/))) {
      const docs = channelDocuments(releases, m[1], { origin: publicOrigin, rdnsPrefix });
      if (docs) return sendJson(sock, m[2] === 'latest' ? docs.latest : docs.history);
    }
    const a = artifactAt(releases, url.pathname, { rdnsPrefix });
    if (a) return serveArtifact(sock, a.bytes);
  }
  if ((m = url.pathname.match(/^\/bytes\/(\d+)$/))) return serveBytes(sock, Number(m[1]), q);
  if ((m = url.pathname.match(/^\/status\/(\d{3})$/))) {
    const body = `status ${m[1]}\n`;
    await write(sock, head(Number(m[1]), { 'Content-Type': 'text/plain', 'Content-Length': body.length }) + body);
    return sock.end();
  }
  if ((m = url.pathname.match(/^\/redirect\/(\d{3})$/))) {
    await write(sock, head(Number(m[1]), { Location: q.get('to') ?? '/', 'Content-Length': 0 }));
    return sock.end();
  }
  if (url.pathname === '/loop') {
    await write(sock, head(302, { Location: '/loop', 'Content-Length': 0 }));
    return sock.end();
  }
  if (url.pathname === '/raw/redirect') {
    const to = (target.match(/[?&]to=([^&]*)/)?.[1] ?? '/').replace(/%([0-9a-fA-F]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));
    await write(sock, Buffer.from(head(302, { Location: to, 'Content-Length': 0 }), 'latin1'));
    return sock.end();
  }
  if (url.pathname === '/raw/bad-utf8') {
    const body = Buffer.concat([Buffer.from('ok '), Buffer.from([0xff, 0xfe]), Buffer.from(' done')]);
    await write(sock, head(200, { 'Content-Type': 'text/plain; charset=latin1', 'Content-Length': body.length }));
    await write(sock, body);
    return sock.end();
  }
  if (root) {
    const file = path.join(root, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ''));
    if (file.startsWith(path.resolve(root) + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
      const body = fs.readFileSync(file);
      await write(sock, head(200, { 'Content-Type': 'application/json', 'Content-Length': body.length }));
      await write(sock, body);
      return sock.end();
    }
  }
  const body = 'not found\n';
  await write(sock, head(404, { 'Content-Type': 'text/plain', 'Content-Length': body.length }) + body);
  sock.end();
}

function onConnection(sock) {
  sock.on('error', () => {});
  readHead(sock, (lines) => {
    const [method, target] = lines[0].split(' ');
    const headers = {};
    for (const l of lines.slice(1)) {
      const c = l.indexOf(':');
      if (c > 0) headers[l.slice(0, c).trim().toLowerCase()] = l.slice(c + 1).trim();
    }
    handle(sock, method, target ?? '/', headers).catch(() => sock.destroy());
  });
}

const server = plain
  ? net.createServer(onConnection)
  : tls.createServer({ cert: fs.readFileSync(opt('--cert')), key: fs.readFileSync(opt('--key')) }, onConnection);
server.on('tlsClientError', () => {});
listenOnLoopback(server);
