// Proxy list figures with 10,000 proxies: navigation to the first page of rows painted, and a search keystroke to
// the repaint (the typed text shown, then the filtered rows), in the simulation and with an instantly answering host.
// The simulation waits 60 to 180 ms before each answer; the first rows wait for three answers in a row, so its figure
// is also given less those made-up delays, as a back end answering at once would leave it.
import { fakeHostScript } from "../tests/pages/fakeHost.mjs";

const COUNT = 10_000;
const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** The user-timing measures of the simulation's answer delays (ANSWER_DELAY_MEASURE in src/mock/mock.ts). */
const DELAY_MEASURE = "simulation answer delay";
/** The answers the first rows wait for, one after another: platform, lock state, then the list. */
const FIRST_ROWS_CHAIN = ["platform_info", "lock_status", "list_proxies"];

/** Adds list_proxies and groups answers of `count` rows to the stand-in host; records when each list request left.
 * The list is answered as JSON text, as kavrel's bridge script answers a list. */
function listHost(count) {
  const rows = Array.from({ length: count }, (_, i) => ({
    id: i + 1, name: "Proxy " + String(i + 1).padStart(5, "0"), kind: "socks5", server: `10.${i >> 16}.${(i >> 8) & 255}.${i & 255}`,
    port: 1080 + (i % 9000), group: null, note: null, alive: i % 7 ? true : false, latencyMs: 40 + (i % 900), exitIp: null,
    countryCode: "VN", checkedAt: 1_700_000_000, hasIpChangeLink: false, ipChangeHost: null,
  }));
  const host = window.webkit.messageHandlers.kavrel;
  const inner = host.postMessage.bind(host);
  window.__listSent = [];
  host.postMessage = (message) => {
    if (message.cmd === "groups") return Promise.resolve([]);
    if (message.cmd !== "list_proxies") return inner(message);
    const search = (message.args.filter?.search ?? "").toLowerCase();
    const text = JSON.stringify(search ? rows.filter((r) => r.name.toLowerCase().includes(search)) : rows);
    // The answer is ready at once: the request counts as sent when its text is.
    window.__listSent.push(performance.now());
    return Promise.resolve(message.raw ? [text] : JSON.parse(text));
  };
}

/** Records the frame after the first table row appears. */
function firstRowsWatch() {
  window.__firstRows = null;
  new MutationObserver((_, observer) => {
    if (!document.querySelector(".ptable tbody tr")) return;
    observer.disconnect();
    requestAnimationFrame(() => (window.__firstRows = performance.now()));
  }).observe(document, { childList: true, subtree: true });
}

async function openList(browser, base, withHost) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(() => localStorage.setItem("kavrel.page-size", "50"));
  await page.addInitScript(firstRowsWatch);
  if (withHost) {
    await page.addInitScript(fakeHostScript);
    await page.addInitScript(listHost, COUNT);
  }
  await page.goto(withHost ? `${base}/#/proxies` : `${base}/?mock=many&count=${COUNT}#/proxies`);
  await page.waitForFunction(() => window.__firstRows !== null);
  const [firstRows, listToRows, delays] = await page.evaluate(
    ([measure, chain]) => {
      const waited = chain.map((cmd) =>
        performance.getEntriesByName(`${measure} ${cmd}`, "measure").find((m) => m.startTime < window.__firstRows),
      );
      return [
        window.__firstRows,
        window.__listSent ? window.__firstRows - window.__listSent[0] : Number.NaN,
        waited.reduce((sum, m) => sum + (m?.duration ?? 0), 0),
      ];
    },
    [DELAY_MEASURE, FIRST_ROWS_CHAIN],
  );
  return { context, page, firstRows, listToRows, delays };
}

/** Keystroke to the echo frame; and, with the host, the list request to the filtered rows painted. */
async function keystroke(page, withHost) {
  await page.locator("#px-search").focus();
  return page.evaluate(async (host) => {
    const field = document.querySelector("#px-search");
    const before = document.querySelector(".ptable tbody tr")?.textContent;
    const sentBefore = host ? window.__listSent.length : 0;
    const rowsChanged = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (document.querySelector(".ptable tbody tr")?.textContent === before) return;
        observer.disconnect();
        requestAnimationFrame(() => resolve(performance.now()));
      });
      observer.observe(document.querySelector(".table-wrap").parentElement, { childList: true, subtree: true, characterData: true });
    });
    const start = performance.now();
    const echoed = new Promise((resolve) => {
      field.addEventListener("input", () => requestAnimationFrame(() => resolve(performance.now())), { once: true });
    });
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setter.call(field, "9");
    field.dispatchEvent(new Event("input", { bubbles: true }));
    const echo = (await echoed) - start;
    const painted = await rowsChanged;
    const sent = host ? window.__listSent[sentBefore] : Number.NaN;
    return { echo, rows: painted - sent };
  }, withHost);
}

export async function listFigures(browser, base) {
  const sim = { first: [], echo: [], delays: [], less: [] };
  const host = { first: [], echo: [], rows: [], listToRows: [] };
  for (let i = 0; i < RUNS; i++) {
    for (const [withHost, into] of [[false, sim], [true, host]]) {
      const { context, page, firstRows, listToRows, delays } = await openList(browser, base, withHost);
      into.first.push(firstRows);
      if (withHost) into.listToRows.push(listToRows);
      else {
        into.delays.push(delays);
        into.less.push(firstRows - delays);
      }
      const k = await keystroke(page, withHost);
      into.echo.push(k.echo);
      if (withHost) into.rows.push(k.rows);
      await context.close();
    }
  }
  const ms = (xs) => `median ${median(xs).toFixed(0)} ms of ${RUNS}`;
  console.log(`proxy list, ${COUNT.toLocaleString("en")} proxies, page size 50:`);
  const chain = FIRST_ROWS_CHAIN.join(", ");
  console.log(`  navigation to first rows painted, simulation: ${ms(sim.first)}`);
  console.log(`    of which its made-up answer delays (${chain}, one after another): ${ms(sim.delays)}`);
  console.log(`  navigation to first rows painted, simulation less its answer delays: ${ms(sim.less)} (target < 300 ms)`);
  console.log(`  the same with an instantly answering stand-in host: ${ms(host.first)}`);
  console.log(`    of which the list request to the first rows painted: ${ms(host.listToRows)}`);
  console.log(`  search keystroke to the repaint: ${ms(sim.echo)} simulation, ${ms(host.echo)} host (target < 50 ms)`);
  console.log(`  after the 250 ms typing pause, list request to filtered rows painted (host): ${ms(host.rows)} (target < 50 ms)`);
}
