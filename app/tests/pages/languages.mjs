// Every language on Home, the proxy list and Settings: no text spills out of its box, no badge breaks onto a second
// line, the direction matches the language, and switching languages fetches each dictionary module once.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

// The table as the front end declares it, read from its source.
const table = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../src/i18n/languages.ts"), "utf8");
const LANGUAGES = [...table.matchAll(/\{ ma: "([^"]+)", locale: "([^"]+)", ten: "[^"]+"(, rtl: true)? \}/g)].map(
  (m) => ({ ma: m[1], locale: m[2], rtl: Boolean(m[3]) }),
);

const ROUTES = ["", "proxies", "settings"];
const SHOTS = new Set(["ar", "he", "de", "ja", "hi", "th", "ru"]);

/** Elements holding text of their own whose content is wider than their box (hidden and screen-reader-only ones
 * aside). */
function overflowing() {
  const found = [];
  for (const el of document.querySelectorAll(".app *")) {
    const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
    if (!own || el.clientWidth <= 1 || el.closest("[hidden]")) continue;
    const style = getComputedStyle(el);
    // Data in table cells may be cut with an ellipsis; a translated label may not.
    if (style.display === "inline" || style.visibility === "hidden") continue;
    if (style.textOverflow === "ellipsis" && el.closest("td")) continue;
    if (el.scrollWidth > el.clientWidth + 1)
      found.push(`${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${el.textContent.trim().slice(0, 40)}"`);
  }
  return found;
}

/** Badges (a proxy's status, a verdict) whose short text breaks onto a second line. */
function brokenBadges() {
  return [...document.querySelectorAll(".app .badge")]
    .filter((badge) => {
      const range = document.createRange();
      range.selectNodeContents(badge);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
    })
    .map((badge) => `"${badge.textContent.trim()}"`);
}

export async function languageTests({ run, check, shot, base }) {
  for (const { ma, locale, rtl } of LANGUAGES) {
    await run(`language-${locale}`, {}, async (page) => {
      for (const route of ROUTES) {
        await page.goto(`${base}/?mock=connected&lang=${locale}#/${route}`);
        await page.waitForFunction((code) => document.documentElement.lang === code, ma);
        await page.locator(".app .page").waitFor({ state: "attached" });
        await page.locator(".topbar__status.dot--connected").waitFor();
        await page.waitForFunction(() => !document.querySelector(".app .page :is(.spinner, .skeleton)"));
        if (route === "proxies") await page.locator(".app .page tbody tr").first().waitFor();
        const dir = await page.evaluate(() => document.documentElement.dir);
        check(dir === (rtl ? "rtl" : "ltr"), `dir is ${dir} on #/${route}`);
        const spilled = await page.evaluate(overflowing);
        check(spilled.length === 0, `text wider than its box on #/${route}: ${spilled.join(" | ")}`);
        const broken = await page.evaluate(brokenBadges);
        check(broken.length === 0, `badges on two lines on #/${route}: ${broken.join(" ")}`);
        if (SHOTS.has(locale)) await shot(page, `language-${locale}-${route || "home"}`);
      }
    });
  }

  // Each module is fetched the first time its language is chosen and never again.
  await run("language-modules-once", {}, async (page) => {
    const fetched = new Map();
    page.on("request", (r) => {
      const name = new URL(r.url()).pathname.match(/\/assets\/([a-z]{2,3}(?:_[A-Z]{2})?)-[^/]+\.js$/)?.[1];
      if (name && LANGUAGES.some((l) => l.locale === name)) fetched.set(name, (fetched.get(name) ?? 0) + 1);
    });
    await page.goto(`${base}/?quick=open#/`);
    const select = page.locator("#quick-language");
    await page.waitForFunction(() => document.querySelector("#quick-language")?.disabled === false);
    for (let round = 0; round < 2; round += 1)
      for (const { ma, locale } of LANGUAGES) {
        await select.selectOption(locale);
        await page.waitForFunction((code) => document.documentElement.lang === code, ma);
      }
    for (const { locale } of LANGUAGES) {
      const expected = locale === "vi" || locale === "en" ? 0 : 1;
      check((fetched.get(locale) ?? 0) === expected, `${locale} fetched ${fetched.get(locale) ?? 0} times`);
    }
  });
}
