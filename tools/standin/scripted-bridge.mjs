// A scripted stand-in for a product's Bridge on a loopback port, run inside a
// test: each route answers what the test scripted (status, body, delay) and
// every request is recorded. Unscripted routes answer the reply envelope's
// NOT_FOUND failure, as the Bridge does.
import http from 'node:http';

export function startScriptedBridge(port, { host = '127.0.0.1' } = {}) {
  const routes = new Map(); // "METHOD /path" -> reply
  const requests = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const url = new URL(req.url, 'http://localhost');
      const body = Buffer.concat(chunks).toString('utf8');
      requests.push({ method: req.method, path: url.pathname, target: req.url, headers: req.headers, body });
      const reply = routes.get(`${req.method} ${url.pathname}`) ?? {
        status: 404,
        body: { success: false, error: { code: 'NOT_FOUND', message: 'No such route.' } },
      };
      if (reply.delayMs) await new Promise((r) => setTimeout(r, reply.delayMs));
      // A held route answers when the test opens its gate.
      if (reply.gate) await reply.gate;
      if (res.destroyed) return;
      const text = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body);
      res.writeHead(reply.status ?? 200, {
        'content-type': reply.contentType ?? 'application/json',
        'content-length': Buffer.byteLength(text),
      });
      res.end(text);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      resolve({
        port,
        /**
         * Scripts one route: `reply` is {status, body, delayMs, contentType, gate}; a
         * `gate` promise holds every answer of the route until it settles.
         */
        script(method, path, reply) {
          routes.set(`${method} ${path}`, reply);
        },
        /** An `{ success: true, data }` envelope for the route. */
        ok(method, path, data) {
          routes.set(`${method} ${path}`, { status: 200, body: { success: true, data } });
        },
        /**
         * Holds the route's answers (an `ok` envelope of `data`) until the returned
         * function is called.
         */
        hold(method, path, data) {
          let open;
          const gate = new Promise((r) => (open = r));
          routes.set(`${method} ${path}`, { status: 200, body: { success: true, data }, gate });
          return () => open();
        },
        requests,
        reset() {
          routes.clear();
          requests.length = 0;
        },
        close() {
          for (const s of sockets) s.destroy();
          return new Promise((r) => server.close(() => r()));
        },
      });
    });
  });
}
