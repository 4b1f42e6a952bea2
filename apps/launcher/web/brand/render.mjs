// Renders brand-mark.svg into ../public/icon.png (512) and ../public/brand-mark.png (128)
// with the system's Chromium.
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const svg = readFileSync(join(here, "brand-mark.svg"), "utf8");
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
try {
  const page = await browser.newPage({ viewport: { width: 600, height: 600 } });
  for (const [name, size] of [["icon.png", 512], ["brand-mark.png", 128]]) {
    await page.setContent(`<style>html,body{margin:0;background:transparent}svg{display:block;width:${size}px;height:${size}px}</style>${svg}`);
    await page.screenshot({ path: resolve(here, "../public", name), clip: { x: 0, y: 0, width: size, height: size }, omitBackground: true });
  }
} finally {
  await browser.close();
}
