// Builds the first-screen markup script (main.tsx) with the launcher's Vite,
// React plug-in and page build settings: the recorded body comes from
// CORVANE_FIRST_SCREEN (a JSON file), the script goes to
// CORVANE_MARKUP_OUT/assets/markup.js.
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { asciiScripts, pageBuild } from "../../../apps/launcher/web/vite.config.ts";

const here = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: here,
  base: "/",
  publicDir: false,
  resolve: { alias: { "corvane-first-screen.json": resolve(process.env.CORVANE_FIRST_SCREEN ?? "") } },
  plugins: [react(), asciiScripts()],
  build: {
    ...pageBuild,
    outDir: process.env.CORVANE_MARKUP_OUT,
    emptyOutDir: true,
    rolldownOptions: { input: resolve(here, "main.tsx"), output: { entryFileNames: "assets/markup.js" } },
  },
  logLevel: "warn",
});
