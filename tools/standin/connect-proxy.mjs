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

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const httpsTarget = opt('--https-target');
const httpTarget = opt('--http-target');
const logFile = opt('--log');
const portFile = opt('--port-file');

function refuse(sock) {
  sock.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
}

const server = net.createServer((client) => {
  let buf = Buffer.alloc(0);
  client.on('error', () => {});
  const onData = (d) => {
    buf = Buffer.concat([buf, d]);
    const end = buf.indexOf('\r\n\r\n');
    if (end < 0) {
      if (buf.length > 65536) client.destroy();
      return;
    }
    client.off('data', onData);
    const headText = buf.subarray(0, end).toString('latin1');
    const rest = buf.subarray(end + 4);
    const lines = headText.split('\r\n');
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
  };
  client.on('data', onData);
});
server.listen(Number(opt('--port') ?? 0), '127.0.0.1', () => {
  const port = server.address().port;
  if (portFile) {
    fs.writeFileSync(portFile + '.tmp', String(port));
    fs.renameSync(portFile + '.tmp', portFile);
  } else {
    console.log(port);
  }
});
process.on('SIGTERM', () => process.exit(0));
