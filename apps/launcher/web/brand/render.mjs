// Renders brand-mark.svg into ../public/icon.png (512) and ../public/brand-mark.png (128).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const svg = readFileSync(join(here, "brand-mark.svg"), "utf8");
const chromium = process.env.CHROMIUM ?? "/usr/bin/chromium";

for (const [name, size] of [["icon.png", 512], ["brand-mark.png", 128]]) {
  const dir = mkdtempSync(join(tmpdir(), "brand-"));
  try {
    const page = join(dir, "mark.html");
    writeFileSync(page, `<!doctype html><style>html,body{margin:0;background:transparent}svg{display:block;width:${size}px;height:${size}px}</style>${svg}`);
    execFileSync(chromium, [
      "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", `--user-data-dir=${join(dir, "profile")}`,
      "--hide-scrollbars", "--default-background-color=00000000", `--window-size=${size},${size}`,
      `--screenshot=${resolve(here, "../public", name)}`, `file://${page}`,
    ], { stdio: "ignore" });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
