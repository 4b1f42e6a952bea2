// A tiny static server for the built pages that resolves paths the way the
// program's page protocol does, and sends the production policy on pages.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".txt": "text/plain; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

export const PRODUCTION_POLICY = [
  "default-src 'self'",
  "connect-src 'self' https://account.corvane.ai https://*.corvane.ai https://*.supabase.co",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
].join("; ");

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/** The protocol's lookup: the path, then path.html, then path/index.html, then index.html. */
export async function resolveAsset(root, urlPath) {
  let path = urlPath.split(/[?#]/)[0];
  if (path.endsWith("/")) path = path.slice(0, -1);
  path = decodeURIComponent(path).replace(/^\//, "") || "index.html";
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, "index.html"]) {
    const full = normalize(join(root, candidate));
    if (!full.startsWith(normalize(root))) continue;
    if (await isFile(full)) return full;
  }
  return null;
}

/** `policy: false` leaves the policy header off (suites that talk to loopback Bridges). */
export function startServer(root, options = {}) {
  const sendPolicy = options.policy !== false;
  const server = createServer(async (req, res) => {
    try {
      const file = await resolveAsset(root, req.url ?? "/");
      if (!file) {
        res.writeHead(500, { "content-type": "text/plain" }).end(`asset not found: ${req.url}`);
        return;
      }
      const type = TYPES[extname(file)] ?? "application/octet-stream";
      const headers = { "content-type": type, "cache-control": "no-store" };
      if (file.endsWith(".html") && sendPolicy) headers["content-security-policy"] = PRODUCTION_POLICY;
      res.writeHead(200, headers).end(await readFile(file));
    } catch (error) {
      res.writeHead(500, { "content-type": "text/plain" }).end(String(error));
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
