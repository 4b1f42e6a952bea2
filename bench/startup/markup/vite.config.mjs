// Builds the first-screen markup script (main.tsx) with the launcher's Vite
// and React: the recorded body comes from CORVANE_FIRST_SCREEN (a JSON file),
// the script goes to CORVANE_MARKUP_OUT/assets/markup.js. Written in ASCII,
// as the launcher's scripts are.
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

const here = dirname(fileURLToPath(import.meta.url));

const ascii = {
  name: "ascii",
  apply: "build",
  generateBundle: {
    order: "post",
    handler(_options, bundle) {
      for (const chunk of Object.values(bundle))
        if (chunk.type === "chunk")
          chunk.code = chunk.code.replace(/[^\x00-\x7f]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
    },
  },
};

export default defineConfig({
  root: here,
  base: "/",
  publicDir: false,
  resolve: { alias: { "corvane-first-screen.json": resolve(process.env.CORVANE_FIRST_SCREEN ?? "") } },
  plugins: [react(), ascii],
  build: {
    outDir: process.env.CORVANE_MARKUP_OUT,
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: { input: resolve(here, "main.tsx"), output: { entryFileNames: "assets/markup.js" } },
  },
  logLevel: "warn",
});
