#!/usr/bin/env node
// A tiny forward proxy on 127.0.0.1 for tests: whatever host a client names,
// the connection goes to a stand-in on the loopback host, never elsewhere.
//
//   node connect-proxy.mjs --port-file F [--https-target PORT] [--http-target PORT] [--log FILE]
//
// CONNECT host:port          tunnels to 127.0.0.1:<https-target>
// GET http://host/path ...   forwarded (origin form) to 127.0.0.1:<http-target>
// Without the matching target the proxy answers 502. --log appends one JSON
// line per request: {"method","target"}.
import fs from 'node:fs';
import net from 'node:net';

import { listenOnLoopback, opt, readHead } from './loopback.mjs';

const httpsTarget = opt('--https-target');
const httpTarget = opt('--http-target');
const logFile = opt('--log');

function refuse(sock) {
  sock.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
}

const server = net.createServer((client) => {
  client.on('error', () => {});
  readHead(client, (lines, rest) => {
    const [method, target, version] = lines[0].split(' ');
    if (logFile) fs.appendFileSync(logFile, JSON.stringify({ method, target }) + '\n');
    if (method === 'CONNECT') {
      if (!httpsTarget) return refuse(client);
      const up = net.connect(Number(httpsTarget), '127.0.0.1', () => {
        client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
        if (rest.length) up.write(rest);
        client.pipe(up);
        up.pipe(client);
      });
      up.on('error', () => client.destroy());
      client.on('close', () => up.destroy());
      return;
    }
    let origin;
    try {
      const u = new URL(target);
      origin = u.pathname + u.search;
    } catch {
      return refuse(client);
    }
    if (!httpTarget) return refuse(client);
    const kept = lines.slice(1).filter((l) => !/^(proxy-connection|connection):/i.test(l));
    const up = net.connect(Number(httpTarget), '127.0.0.1', () => {
      up.write([`${method} ${origin} ${version}`, ...kept, 'Connection: close', '', ''].join('\r\n'));
      if (rest.length) up.write(rest);
      client.pipe(up);
      up.pipe(client);
    });
    up.on('error', () => client.destroy());
    client.on('close', () => up.destroy());
  });
});
listenOnLoopback(server);
