// Renders the brand mark (tools/brand-mark.svg) to the 192-pixel page icon with Chromium. Run by hand when the
// mark changes: node tools/favicon.mjs [size] [output].
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const app = join(dirname(fileURLToPath(import.meta.url)), "..");
const size = Number(process.argv[2] ?? 192);
const out = process.argv[3] ?? join(app, "public/brand/zevrin-favicon-192.png");
const svg = readFileSync(join(app, "tools/brand-mark.svg"), "utf8").replace(/width="\d+" height="\d+"/, `width="${size}" height="${size}"`);
const browser = await chromium.launch({ executablePath: process.env.KAVREL_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
const page = await browser.newPage({ viewport: { width: size, height: size } });
await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
await page.screenshot({ path: out, omitBackground: true });
await browser.close();
