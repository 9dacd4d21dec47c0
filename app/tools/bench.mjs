// Front-end figures: Brotli sizes of the main module and style sheet, first contentful paint of Home in Chromium
// against the simulation, and a switch to a language whose dictionary is not loaded yet. Prints; never gates.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { chromium } from "playwright-core";
import { serve } from "../tests/pages/server.mjs";
import { fakeHostScript } from "../tests/pages/fakeHost.mjs";
import { listFigures } from "./benchList.mjs";

const app = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(app, "dist");
const RUNS = 7;

const brotli = (file) =>
  brotliCompressSync(readFileSync(file), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const assets = readdirSync(join(dist, "assets"));
const mainJs = assets.find((f) => /^index-.*\.js$/.test(f));
const mainCss = assets.find((f) => /^index-.*\.css$/.test(f));
const kb = (n) => (n / 1024).toFixed(1) + " KB";
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await serve(dist);
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({
  executablePath: process.env.KAVREL_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});

async function fcp(withHost = false) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (withHost) await page.addInitScript(fakeHostScript);
  await page.goto(`${base}/#/`);
  await page.locator(".app").waitFor();
  // The entry is recorded after the frame is shown: with an instant host the page can be there before it.
  await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0);
  const value = await page.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0].startTime);
  await context.close();
  return value;
}

async function languageSwitch() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${base}/?quick=open#/`);
  await page.waitForFunction(() => document.querySelector("#quick-language")?.disabled === false);
  const ms = await page.evaluate(async () => {
    const select = document.querySelector("#quick-language");
    const done = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (document.documentElement.lang === "de") {
          observer.disconnect();
          requestAnimationFrame(() => resolve());
        }
      });
      observer.observe(document.documentElement, { attributes: true });
    });
    const start = performance.now();
    select.value = "de";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await done;
    return performance.now() - start;
  });
  await context.close();
  return ms;
}

const paints = [];
const hostPaints = [];
const switches = [];
for (let i = 0; i < RUNS; i++) {
  paints.push(await fcp());
  hostPaints.push(await fcp(true));
  switches.push(await languageSwitch());
}

console.log("== front end");
console.log(`main module ${mainJs}: ${kb(brotli(join(dist, "assets", mainJs)))} Brotli (target < 200 KB)`);
console.log(`style sheet ${mainCss}: ${kb(brotli(join(dist, "assets", mainCss)))} Brotli (target < 30 KB)`);
console.log(`first contentful paint of Home: median ${median(paints).toFixed(0)} ms of ${RUNS} (target < 300 ms)`);
console.log(`  the same with an instantly answering stand-in host: median ${median(hostPaints).toFixed(0)} ms`);
console.log(`language switch to de, dictionary not loaded: median ${median(switches).toFixed(1)} ms of ${RUNS} (target < 100 ms)`);
await listFigures(browser, base);
await browser.close();
server.close();
