// Builds the React floor page with the launcher's own Vite, React plug-in and
// build settings (apps/launcher/web/vite.config.ts), into the folder given in
// CORVANE_FLOOR_OUT.
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

const here = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: here,
  base: "/",
  publicDir: false,
  plugins: [react()],
  build: {
    outDir: process.env.CORVANE_FLOOR_OUT,
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2022",
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  logLevel: "warn",
});
