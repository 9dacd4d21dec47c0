// Page tests: the built front end in Debian's Chromium against the browser simulation (and once against a
// stand-in host bridge). Usage: node tests/pages/run.mjs [screenshot folder]. Exits 1 when any check fails.
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serve } from "./server.mjs";
import { fakeHostScript } from "./fakeHost.mjs";
import { screenTests } from "./screens.mjs";
import { moreScreenTests } from "./screens3.mjs";
import { pickerTests } from "./picker.mjs";
import { listAllTests } from "./listAll.mjs";
import { groupFilterTests } from "./groupFilter.mjs";
import { keyboardTests } from "./keyboard.mjs";
import { focusSaidTests } from "./focusSaid.mjs";
import { languageTests } from "./languages.mjs";
import { layoutTests } from "./layout.mjs";
import { resultSaidTests } from "./resultSaid.mjs";
import { failureSaidTests } from "./failureSaid.mjs";
import { focusKeptTests } from "./focusKept.mjs";
import { noticeSaidTests } from "./noticeSaid.mjs";
import { progressSaidTests } from "./progressSaid.mjs";
import { groupFieldTests } from "./groupField.mjs";
import { smallScreenTests } from "./smallScreens.mjs";
import { hotkeyTests } from "./hotkeys.mjs";
import { dropDownValueTests, listWholeTests } from "./listWhole.mjs";
import { settingsSavingTests } from "./settingsSaving.mjs";
import { inViewTests } from "./inView.mjs";
import { importSizeTests } from "./importSize.mjs";
import { toastClearTests } from "./toastClear.mjs";
import { settingsBesideTests } from "./settingsBeside.mjs";
import { groupTailTests } from "./groupTail.mjs";

const app = join(dirname(fileURLToPath(import.meta.url)), "../..");
const shots = resolve(process.argv[2] ?? join(app, "../build/app-pages"));
mkdirSync(shots, { recursive: true });
const CHROMIUM = process.env.KAVREL_CHROMIUM ?? "/usr/bin/chromium";

const server = await serve(join(app, "dist"));
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu"] });

const ROUTES = ["", "proxies", "import", "rules", "leak", "settings", "about"];
const TITLES_VI = ["Trang chính", "Danh sách proxy", "Nhập proxy", "Quy tắc", "Kiểm tra rò rỉ", "Cài đặt", "Giới thiệu"];
const only = process.env.KAVREL_PAGES_ONLY ?? "";
let failures = 0;
let passed = 0;

function check(condition, message) {
  if (!condition) throw new Error(message);
}

/** Runs one check in a fresh browser context; console errors fail it. */
async function run(name, options, body) {
  if (only && !name.startsWith(only)) return;
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  page.on("pageerror", (e) => errors.push(e.message));
  try {
    await body(page, context);
    check(errors.length === 0, `console errors: ${errors.join(" | ")}`);
    passed += 1;
  } catch (e) {
    failures += 1;
    console.error(`FAIL ${name}: ${e.message.split("\n")[0]}`);
    await page.screenshot({ path: join(shots, `FAILED-${name}.png`) }).catch(() => undefined);
  } finally {
    await context.close();
  }
}

const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`) });
const text = (page, selector) => page.locator(selector).first().innerText();

// Every route opens in each scenario with no console error.
for (const scenario of ["default", "empty", "error", "connected"]) {
  await run(`routes-${scenario}`, {}, async (page) => {
    for (const [i, route] of ROUTES.entries()) {
      await page.goto(`${base}/?mock=${scenario}#/${route}`);
      await page.locator(".app .page").waitFor({ state: "attached" });
      check((await text(page, ".topbar__title")) === TITLES_VI[i], `title of #/${route}`);
      check((await page.title()) === `${TITLES_VI[i]} · ZEVRIN Kavrel`, `document title of #/${route}`);
      if (scenario === "connected") await page.locator(".topbar__status.dot--connected").waitFor();
      const unnamed = await page.evaluate(() =>
        [...document.querySelectorAll("button, a[href], select, input")]
          .filter((el) => !(el.getAttribute("aria-label") || el.textContent.trim() || el.labels?.length))
          .map((el) => el.outerHTML.slice(0, 80)),
      );
      check(unnamed.length === 0, `controls without a name: ${unnamed.join(" ")}`);
      await shot(page, `${scenario}-${route || "home"}`);
    }
  });
}

await run("routes-lock-on", {}, async (page) => {
  for (const route of ROUTES) {
    await page.goto(`${base}/?lock=on#/${route}`);
    await page.locator(".lock-card__title").waitFor();
    check((await page.locator(".app").count()) === 0, "the app must not exist while locked");
    await shot(page, `lock-on-${route || "home"}`);
  }
});

// Lock flows.
await run("lock-unlock", {}, async (page) => {
  await page.goto(`${base}/?lock=on#/settings`);
  const field = page.locator("#lock-password");
  await field.waitFor();
  check(await field.evaluate((el) => el === document.activeElement), "the password field has the focus");
  await page.locator(".lock-card__form button[type=submit]").click();
  await page.locator(".form-alert", { hasText: "Nhập mật khẩu." }).waitFor();
  await field.fill("sai-roi");
  await field.press("Enter");
  await page.locator(".form-alert", { hasText: "Sai mật khẩu. Còn 4 lần thử trước khi phải chờ." }).waitFor();
  check((await field.inputValue()) === "", "the field is cleared after a wrong password");
  await page.locator(".lock-card__form [aria-pressed]").click();
  check((await field.getAttribute("type")) === "text", "show password turns the field to text");
  await shot(page, "lock-wrong-left");
  await field.fill("7305");
  await field.press("Enter");
  await page.locator(".app .topbar__title").waitFor();
  check((await text(page, ".topbar__title")) === "Cài đặt", "unlocking shows the page that was asked for");
});

await run("lock-wrong", {}, async (page) => {
  await page.goto(`${base}/?lock=wrong`);
  await page.locator(".form-alert", { hasText: "Sai mật khẩu. Còn 4 lần thử trước khi phải chờ." }).waitFor();
  await shot(page, "lock-wrong");
});

await run("lock-wait", {}, async (page) => {
  await page.clock.install();
  await page.goto(`${base}/?lock=wait`);
  await page.locator(".form-alert--warn").waitFor();
  const shown = await text(page, ".form-alert--warn");
  check(/Thử lại sau 0:(30|29)\./.test(shown), `wait text: ${shown}`);
  check(await page.locator(".lock-card__form button[type=submit]").isDisabled(), "unlock is disabled while waiting");
  await shot(page, "lock-wait");
  await page.clock.runFor(31_000);
  await page.locator(".form-alert--warn").waitFor({ state: "detached" });
  check(!(await page.locator(".lock-card__form button[type=submit]").isDisabled()), "unlock is enabled after the wait");
  check(await page.locator("#lock-password").evaluate((el) => el === document.activeElement), "focus returns to the field");
});

await run("lock-english-dark", { colorScheme: "dark" }, async (page) => {
  await page.goto(`${base}/?lock=on&lang=en`);
  await page.getByRole("heading", { name: "App is locked" }).waitFor();
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  check(bg === "rgb(19, 17, 25)", `dark system background, got ${bg}`);
  await shot(page, "lock-en-dark");
});

// Theme switching through the quick settings.
await run("theme", {}, async (page) => {
  await page.goto(`${base}/?quick=open#/`);
  const dark = page.locator(".quick__theme-item", { hasText: "Tối" }).locator("input");
  await dark.waitFor();
  await page.waitForFunction(() => document.querySelector(".quick__theme-item input")?.disabled === false);
  await dark.check();
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  check(bg === "rgb(19, 17, 25)", `dark background, got ${bg}`);
  check((await page.evaluate(() => localStorage.getItem("kavrel.theme"))) === "dark", "theme stored");
  check(await page.locator(".nav .brand__img--dark").isVisible(), "the white logo shows in the dark theme");
  await shot(page, "theme-dark");
  await page.locator(".quick__theme-item", { hasText: "Sáng" }).locator("input").check();
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
  await shot(page, "theme-light");
  // The simulation forgets its settings on a reload, so what counts is the theme the page starts with, from the
  // stored choice, before any settings arrive.
  await page.addInitScript(() =>
    document.addEventListener("DOMContentLoaded", () => {
      window.__themeAtStart = document.documentElement.dataset.theme;
    }),
  );
  await page.reload();
  await page.locator(".app").waitFor();
  check((await page.evaluate(() => window.__themeAtStart)) === "light", "theme kept after reload");
});

// Language switch to Arabic (right to left) and back.
await run("language-rtl", {}, async (page) => {
  await page.goto(`${base}/?quick=open#/proxies`);
  const select = page.locator("#quick-language");
  await page.waitForFunction(() => document.querySelector("#quick-language")?.disabled === false);
  await select.selectOption("ar");
  await page.waitForFunction(() => document.documentElement.dir === "rtl" && document.documentElement.lang === "ar");
  await page.locator(".topbar__title", { hasText: "قائمة البروكسي" }).waitFor();
  const box = await page.locator(".nav").boundingBox();
  check(box && box.x > 600, `the navigation sits at the right, x=${box?.x}`);
  await shot(page, "language-ar");
  await select.selectOption("vi");
  await page.waitForFunction(() => document.documentElement.dir === "ltr" && document.documentElement.lang === "vi");
  check((await page.title()) === "Danh sách proxy · ZEVRIN Kavrel", "document title follows the language");
});

// Navigation: links, collapse, skip link.
await run("navigation", {}, async (page) => {
  await page.goto(`${base}/`);
  await page.locator(".nav__link", { hasText: "Quy tắc" }).click();
  await page.waitForFunction(() => location.hash === "#/rules");
  check((await page.locator('.nav__link[aria-current="page"]').innerText()).includes("Quy tắc"), "current link");
  check(await page.locator("#main .page__title").evaluate((el) => el === document.activeElement && el.textContent === "Quy tắc"),
    "focus moves to the page's heading");
  await page.locator(".topbar__toggle").click();
  check((await page.locator(".app").getAttribute("data-nav")) === "collapsed", "navigation collapses");
  await page.waitForTimeout(300);
  const width = (await page.locator(".nav").boundingBox()).width;
  check(Math.round(width) === 72, `collapsed width ${width}`);
  check((await page.evaluate(() => localStorage.getItem("kavrel.nav-collapsed"))) === "1", "collapse stored");
  await shot(page, "nav-collapsed");
});

// Phone layout.
await run("phone", { viewport: { width: 390, height: 800 }, isMobile: true, hasTouch: true }, async (page) => {
  await page.goto(`${base}/?mock=connected#/settings`);
  await page.locator(".topbar__status.dot--connected").waitFor();
  const nav = await page.locator(".nav").boundingBox();
  check(nav && nav.y + nav.height >= 799 && nav.width >= 389, "the navigation is a bar at the bottom");
  check(!(await page.locator(".topbar__toggle").isVisible()), "no collapse toggle on phones");
  check(await page.locator(".nav__label--short").first().isVisible(), "short labels on phones");
  await shot(page, "phone-settings");
});

// Style tokens and motion preferences.
await run("style", { reducedMotion: "reduce" }, async (page) => {
  await page.goto(`${base}/?lock=on`);
  await page.locator(".lock-card").waitFor();
  const looks = await page.evaluate(() => {
    const css = (selector, prop) => getComputedStyle(document.querySelector(selector))[prop];
    return {
      bg: css("body", "backgroundColor"),
      primary: css(".btn--primary", "backgroundColor"),
      card: css(".lock-card", "animationDuration") + "/" + css(".btn", "transitionDuration"),
      font: css("body", "fontFamily"),
    };
  });
  check(looks.bg === "rgb(246, 245, 249)", `light background ${looks.bg}`);
  check(looks.primary === "rgb(129, 0, 255)", `primary button ${looks.primary}`);
  check(looks.card === "0s/0s", `no motion under reduced motion: ${looks.card}`);
  check(looks.font.startsWith('Inter'), `Inter first: ${looks.font}`);
  await page.goto(`${base}/?mock=slow#/`);
  await page.locator(".spinner").first().waitFor();
  const spin = await page.evaluate(() => getComputedStyle(document.querySelector(".spinner")).animationDuration);
  check(spin === "1.6s", `the spinner keeps turning slowly: ${spin}`);
});

// Inside a host: commands go over the bridge, events arrive through the installed function, no simulation.
await run("host-bridge", {}, async (page) => {
  const requested = [];
  page.on("request", (r) => requested.push(new URL(r.url()).pathname));
  await page.addInitScript(fakeHostScript);
  await page.goto(`${base}/?lock=wrong&mock=connected#/`);
  await page.locator(".app").waitFor();
  check((await page.locator(".topbar__mock").count()) === 0, "no simulation notice inside the host");
  check(!requested.some((p) => p.includes("/assets/mock-")), "the simulation is never loaded inside the host");
  check((await page.evaluate(() => document.documentElement.dataset.os)) === "linux", "platform linux");
  await page.evaluate(() => window.__kavrelEvent("status", { ...window.__fakeStatus, state: "connected" }));
  await page.locator(".topbar__status.dot--connected").waitFor();
  const sent = await page.evaluate(() => window.__fakeSent.map((m) => m.cmd));
  for (const cmd of ["lock_status", "platform_info", "get_status", "get_settings", "app_version"])
    check(sent.includes(cmd), `${cmd} sent over the bridge`);
  check(!sent.includes("unlock"), "lock=wrong does nothing inside the host");
});

// The list request leaves while the page's first frame is still to be drawn, on entry and on a later visit.
await run("host-list-before-frame", {}, async (page) => {
  await page.addInitScript(fakeHostScript);
  await page.addInitScript(() => {
    const host = window.webkit.messageHandlers.kavrel;
    const inner = host.postMessage.bind(host);
    // The list is asked for by its store's revision first, then by what changed since the list kept (which is not
    // read again).
    const asks = new Set(["list_proxies", "store_revision", "proxy_changes"]);
    const lists = () => window.__fakeSent.filter((m) => asks.has(m.cmd)).length;
    host.postMessage = (m) => {
      if (m.cmd !== "list_proxies" && m.cmd !== "groups") return inner(m);
      window.__fakeSent.push(m);
      return Promise.resolve([]);
    };
    window.__sentBeforeFrame = [];
    const seen = new Set();
    new MutationObserver(() => {
      const field = document.querySelector("#px-search");
      if (!field || seen.has(field)) return;
      seen.add(field);
      const before = lists();
      requestAnimationFrame(() => window.__sentBeforeFrame.push(lists() > before));
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(`${base}/#/proxies`);
  await page.waitForFunction(() => window.__sentBeforeFrame.length === 1);
  await page.evaluate(() => (location.hash = "#/"));
  await page.locator(".page--home").waitFor();
  await page.evaluate(() => (location.hash = "#/proxies"));
  await page.waitForFunction(() => window.__sentBeforeFrame.length === 2);
  const sent = await page.evaluate(() => window.__sentBeforeFrame);
  check(sent[0] && sent[1], `list request before the first frame (entry, later visit): ${sent.join(", ")}`);
});

await screenTests({ run, check, shot, text, base });
await moreScreenTests({ run, check, shot, text, base });
await pickerTests({ run, check, shot, base });
await listAllTests({ run, check, shot, text, base });
await groupFilterTests({ run, check, base });
await keyboardTests({ run, check, base });
await focusSaidTests({ run, check, base });
await layoutTests({ run, check, shot, text, base });
await resultSaidTests({ run, check, base });
await failureSaidTests({ run, check, base });
await focusKeptTests({ run, check, base });
await noticeSaidTests({ run, check, base });
await progressSaidTests({ run, check, base });
await languageTests({ run, check, shot, base });
await groupFieldTests({ run, check, shot, base });
await smallScreenTests({ run, check, base });
await hotkeyTests({ run, check, base });
await listWholeTests({ run, check, base });
await dropDownValueTests({ run, check, base });
await settingsSavingTests({ run, check, base });
await inViewTests({ run, check, base });
await importSizeTests({ run, check, base });
await toastClearTests({ run, check, base });
await settingsBesideTests({ run, check, base });
await groupTailTests({ run, check, base });

await browser.close();
server.close();
console.log(`pages: ${passed} passed, ${failures} failed; screenshots in ${shots}`);
process.exit(failures ? 1 : 0);
