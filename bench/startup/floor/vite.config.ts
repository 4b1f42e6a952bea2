// Builds the React floor page into the folder given in CORVANE_FLOOR_OUT with
// the launcher's own Vite, React plug-in and page build settings.
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { asciiScripts, pageBuild } from "../../../apps/launcher/web/vite.config.ts";

const here = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: here,
  base: "/",
  publicDir: false,
  plugins: [react(), asciiScripts()],
  build: { outDir: process.env.CORVANE_FLOOR_OUT, emptyOutDir: true, assetsDir: "assets", ...pageBuild },
  logLevel: "warn",
});
