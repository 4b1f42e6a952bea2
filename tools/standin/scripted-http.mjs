// Shared body of the sign-in stand-ins: a plain HTTP/1.1 server on 127.0.0.1
// whose replies a test scripts per route and which records every request.
//
// Control routes (never recorded):
//   POST /_standin/reply     {"route": "/path", "status": 200, "body": "...",
//                             "headers": {...}, "delay_ms": 0, "stall": false,
//                             "cut_after": n}
//       queues one reply for the route (path without query). Queued replies are
//       used in order; the last one stays and answers every later request.
//       delay_ms waits before the head; stall sends nothing and keeps the
//       connection open; cut_after sends the head with the full length and only
//       n body bytes, then closes the connection. pad_bytes n puts n letters
//       "x" where the body says @PAD@, written as they go (never held whole),
//       with the full length announced, or without it (chunked) when
//       "chunked" is true.
//   POST /_standin/config    {...} merges settings the defaults use
//   GET  /_standin/requests  the recorded requests: [{method, target, headers, body}]
//   POST /_standin/reset     forgets queued replies and recorded requests
// Other routes answer with their queued reply or the server's default.
import fs from 'node:fs';
import http from 'node:http';

export function startScriptedServer({ name, defaults, config: initialConfig = {} }) {
  const args = process.argv.slice(2);
  const opt = (flag) => {
    const i = args.indexOf(flag);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const portFile = opt('--port-file');
  const wanted = Number(opt('--port') ?? 0);
  const config = { ...initialConfig };
  const queues = new Map();
  let requests = [];
  const open = new Set();

  const readBody = (req) =>
    new Promise((resolve) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
      req.on('error', () => resolve(''));
    });

  const json = (res, status, value) => {
    const text = JSON.stringify(value);
    res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
    res.end(text);
  };

  // A body far larger than memory should hold, written chunk by chunk as the
  // client takes it; a client that hangs up ends it.
  function sendPadded(res, reply) {
    const [head, tail] = (reply.body ?? '@PAD@').split('@PAD@').map((t) => Buffer.from(t ?? '', 'utf8'));
    const headers = { 'content-type': 'application/json', ...(reply.headers ?? {}) };
    if (!reply.chunked) headers['content-length'] = head.length + reply.pad_bytes + tail.length;
    res.writeHead(reply.status ?? 200, headers);
    res.write(head);
    const chunk = Buffer.alloc(64 * 1024, 'x');
    let left = reply.pad_bytes;
    const more = () => {
      while (left > 0) {
        const n = Math.min(left, chunk.length);
        left -= n;
        if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) return res.once('drain', more);
      }
      res.end(tail);
    };
    res.on('close', () => { left = 0; });
    more();
  }

  async function send(req, res, reply) {
    if (reply.stall) return; // keep the connection open, answer nothing
    if (reply.delay_ms) await new Promise((r) => setTimeout(r, reply.delay_ms));
    if (reply.pad_bytes !== undefined) return sendPadded(res, reply);
    const body = Buffer.from(reply.body ?? '', 'utf8');
    const headers = { 'content-type': 'application/json', ...(reply.headers ?? {}) };
    headers['content-length'] = body.length;
    res.writeHead(reply.status ?? 200, headers);
    if (reply.cut_after !== undefined) {
      res.write(body.subarray(0, reply.cut_after));
      setTimeout(() => res.socket?.destroy(), 20);
      return;
    }
    res.end(body);
  }

  const server = http.createServer(async (req, res) => {
    const body = await readBody(req);
    // Joined as text so that a path beginning with "//" stays a path.
    const url = new URL(`http://127.0.0.1${req.url}`);
    if (url.pathname.startsWith('/_standin/')) {
      const what = url.pathname.slice('/_standin/'.length);
      if (what === 'reply' && req.method === 'POST') {
        const reply = JSON.parse(body);
        if (!queues.has(reply.route)) queues.set(reply.route, []);
        queues.get(reply.route).push(reply);
        return json(res, 200, { queued: queues.get(reply.route).length });
      }
      if (what === 'config' && req.method === 'POST') {
        Object.assign(config, JSON.parse(body));
        return json(res, 200, config);
      }
      if (what === 'requests') return json(res, 200, requests);
      if (what === 'reset' && req.method === 'POST') {
        queues.clear();
        requests = [];
        return json(res, 200, {});
      }
      return json(res, 404, { error: 'unknown control route' });
    }

    requests.push({ method: req.method, target: req.url, headers: req.headers, body });
    const queue = queues.get(url.pathname);
    if (queue && queue.length > 0) {
      const reply = queue.length > 1 ? queue.shift() : queue[0];
      return send(req, res, reply);
    }
    const handler = defaults[url.pathname];
    if (handler) return send(req, res, handler({ req, url, body, config }));
    return send(req, res, { status: 404, body: '{"error":"not found"}' });
  });
  server.on('connection', (sock) => {
    open.add(sock);
    sock.on('close', () => open.delete(sock));
  });
  // No keep-alive time-outs: a stalled reply stays stalled until the client gives up.
  server.requestTimeout = 0;
  server.headersTimeout = 0;
  server.keepAliveTimeout = 1000;

  server.listen(wanted, '127.0.0.1', () => {
    const { port } = server.address();
    if (portFile) {
      fs.writeFileSync(`${portFile}.tmp`, String(port));
      fs.renameSync(`${portFile}.tmp`, portFile);
    } else {
      process.stdout.write(`${name} listening on 127.0.0.1:${port}\n`);
    }
  });
  const stop = () => {
    for (const s of open) s.destroy();
    server.close(() => process.exit(0));
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  return { server, config };
}

// An unsigned JWT with the given claims, base64url without padding.
export function makeJwt(claims) {
  const seg = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');
  return `${seg({ alg: 'none', typ: 'JWT' })}.${seg(claims)}.c2ln`;
}
