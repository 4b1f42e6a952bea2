import { copyFileSync, existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const here = dirname(fileURLToPath(import.meta.url));
const outDir = resolve(here, "../out");

// Every route is exported as its own page so that a reload (or the asset store's
// lookup of "/settings" -> "/settings.html") lands on a real file. The pages are
// the same document: the router picks the view from the location at start-up.
const ROUTE_PAGES = ["sign-in", "settings", "activity", "whats-new", "404", "_not-found"];

function routePages(): Plugin {
  return {
    name: "corvane-route-pages",
    apply: "build",
    closeBundle() {
      const index = resolve(outDir, "index.html");
      if (!existsSync(index)) return;
      for (const page of ROUTE_PAGES) copyFileSync(index, resolve(outDir, `${page}.html`));
    },
  };
}

// The latin face the first screen sets its text in, and the frame's mark
// (AppShellWrapper): asked for with the page itself, so they are fetched beside
// the script rather than after it has run and laid out. The monospace face is
// left to its first use: asked for early it would hold up the page's load.
const FIRST_SCREEN_FONTS = [/^assets\/inter-latin-wght-normal-[\w-]+\.woff2$/];

function preloadFirstScreenFonts(): Plugin {
  return {
    name: "corvane-preload-fonts",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {}).filter((f) => FIRST_SCREEN_FONTS.some((re) => re.test(f)));
        return [
          ...files.map((f) => ({
            tag: "link",
            attrs: { rel: "preload", href: `/${f}`, as: "font", type: "font/woff2", crossorigin: "" },
            injectTo: "head" as const,
          })),
          { tag: "link", attrs: { rel: "preload", href: "/brand-mark.png", as: "image" }, injectTo: "head" as const },
        ];
      },
    },
  };
}

// Scripts written in ASCII only (other characters as \u escapes, which mean the
// same in strings, templates, expressions and names): the web view keeps a
// script's text as 8-bit characters only when every one fits, else at two
// bytes each for the life of the page.
export function asciiScripts(): Plugin {
  return {
    name: "corvane-ascii-scripts",
    apply: "build",
    generateBundle: {
      order: "post",
      handler(_options, bundle) {
        for (const chunk of Object.values(bundle)) {
          if (chunk.type !== "chunk") continue;
          chunk.code = chunk.code.replace(/[^\x00-\x7f]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
        }
      },
    },
  };
}

// Maker-domain build settings; unset means the shipped values (see build-settings.ts).
function buildSettings(): Record<string, string> {
  const define: Record<string, string> = {};
  for (const [name, env] of [
    ["__CORVANE_ROOT_DOMAIN__", "CORVANE_ROOT_DOMAIN"],
    ["__CORVANE_RDNS_PREFIX__", "CORVANE_RDNS_PREFIX"],
    ["__CORVANE_SUPPORT_EMAIL__", "CORVANE_SUPPORT_EMAIL"],
    // Test builds only: another assistant settings Bridge address, and the
    // account token over plain HTTP to it ("1"); the shipped pages have neither.
    ["__CORVANE_BRIDGE_API_BASE__", "CORVANE_BRIDGE_API_BASE"],
    ["__CORVANE_BEARER_OVER_PLAIN_HTTP__", "CORVANE_BEARER_OVER_PLAIN_HTTP"],
    ["__CORVANE_ACCOUNT_SITE__", "CORVANE_ACCOUNT_SITE"],
    ["__CORVANE_DOWNLOADS_ORIGIN__", "CORVANE_DOWNLOADS_ORIGIN"],
    // The feedback service; the shipped pages carry neither.
    ["__CORVANE_FEEDBACK_URL__", "CORVANE_FEEDBACK_URL"],
    ["__CORVANE_FEEDBACK_KEY__", "CORVANE_FEEDBACK_KEY"],
  ] as const) {
    const value = process.env[env];
    if (value) define[name] = JSON.stringify(value);
  }
  return define;
}

// How the pages' scripts are built; the start-up bench builds its React floor
// the same way (bench/startup).
export const pageBuild = {
  target: "es2022",
  sourcemap: false,
  // Inline data URLs would be fine under the policy, but files keep the page small to parse.
  assetsInlineLimit: 0,
  modulePreload: { polyfill: false },
  reportCompressedSize: false,
} as const;

export default defineConfig({
  root: here,
  define: buildSettings(),
  base: "/",
  publicDir: resolve(here, "public"),
  plugins: [react(), asciiScripts(), preloadFirstScreenFonts(), routePages()],
  build: {
    outDir,
    emptyOutDir: true,
    assetsDir: "assets",
    ...pageBuild,
  },
  server: { port: 3104, strictPort: true },
});
