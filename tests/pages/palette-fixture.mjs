// A test build of the pages for the palette, onboarding and help page tests:
// the real app shell and overlays around a stand-in dashboard (palette-fixture/),
// built with the feedback service's build setting naming a stand-in on the
// page server's own origin. The shipped policy admits 'self', so the form's
// request is a real loopback request under the real policy.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { mkdirSync } from "node:fs";
import { extname, join } from "node:path";
import { build } from "vite";
import react from "@vitejs/plugin-react";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, repoRoot } from "./harness.mjs";
import { PRODUCTION_POLICY, resolveAsset } from "./server.mjs";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

export const FEEDBACK_KEY = "pk-test-feedback";

/** The stand-in feedback service: records each request and answers as scripted. */
function feedbackStandin() {
  const requests = [];
  let reply = { status: 200, body: { issueUrl: "https://issues.corvane.ai/feedback/1" } };
  return {
    requests,
    answer(next) {
      reply = next;
    },
    async handle(req, res) {
      let text = "";
      for await (const chunk of req) text += chunk;
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: text });
      const body = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body);
      res.writeHead(reply.status, { "content-type": "application/json" }).end(body);
    },
  };
}

export async function startFixtureSuite() {
  const feedback = feedbackStandin();
  let root = null;
  const server = createServer(async (req, res) => {
    try {
      if (req.url?.startsWith("/functions/v1/issue-forward")) return await feedback.handle(req, res);
      const file = root && (await resolveAsset(root, req.url ?? "/"));
      if (!file) return res.writeHead(404).end();
      const headers = { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" };
      if (file.endsWith(".html")) headers["content-security-policy"] = PRODUCTION_POLICY;
      res.writeHead(200, headers).end(await readFile(file));
    } catch (error) {
      res.writeHead(500).end(String(error));
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;

  const outDir = join(repoRoot, "test-artifacts/pages-fixture");
  mkdirSync(outDir, { recursive: true });
  await build({
    root: join(repoRoot, "tests/pages/palette-fixture"),
    configFile: false,
    logLevel: "warn",
    publicDir: join(repoRoot, "apps/launcher/web/public"),
    plugins: [react()],
    define: {
      __CORVANE_FEEDBACK_URL__: JSON.stringify(`${origin}/`),
      __CORVANE_FEEDBACK_KEY__: JSON.stringify(FEEDBACK_KEY),
    },
    build: { outDir, emptyOutDir: true, target: "es2022", assetsInlineLimit: 0, modulePreload: { polyfill: false }, reportCompressedSize: false },
  });
  root = outDir;

  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  return {
    origin,
    browser,
    feedback,
    async close() {
      await browser.close();
      await new Promise((r) => server.close(r));
    },
  };
}
