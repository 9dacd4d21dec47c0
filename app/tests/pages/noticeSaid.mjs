// The notice of a system-proxy connection whose desktop proxy no longer points at kavrel: it comes and goes in the
// hero's hint with the status kavrel pushes, and each time it comes it is said once, on whatever page the person is,
// never again while it stays.
import { fakeHostScript } from "./fakeHost.mjs";
import { recordSaid } from "./resultSaid.mjs";

const NOTICE =
  "Proxy hệ thống đã được tắt hoặc đổi trong lúc kết nối; app không tự bật lại, nên các app chưa đi qua kết nối này.";
const CONNECTED_HINT = "Mạng của máy đang đi qua proxy.";

export async function noticeSaidTests({ run, check, base }) {
  await run("notice-said-once-each-time", {}, async (page) => {
    await page.addInitScript(fakeHostScript);
    await page.addInitScript(recordSaid);
    await page.goto(`${base}/#/`);
    await page.locator(".hero__hint").waitFor();
    // The page listens for statuses from the moment it asks for the first one; one pushed before is lost.
    await page.waitForFunction(() => window.__fakeSent.some((m) => m.cmd === "get_status"));
    const push = (fields) =>
      page.evaluate((f) => window.__kavrelEvent("status", { ...window.__fakeStatus, state: "connected",
        mode: "systemProxy", proxyId: 1, proxyName: "p", since: 1, ...f }), fields);
    const hint = (text) => page.waitForFunction((t) => document.querySelector(".hero__hint")?.textContent === t, text);
    const times = () => page.evaluate((n) => window.__said.filter((l) => l.text === n).length, NOTICE);

    await push({ error: null });
    await hint(CONNECTED_HINT);
    check((await times()) === 0, "no notice while the desktop points at kavrel");

    // The user switches the desktop proxy off: the notice comes, and is said.
    await push({ error: NOTICE });
    await hint(NOTICE);
    await page.waitForFunction((n) => window.__said.some((l) => l.text === n), NOTICE);
    // Further statuses while it stays (the exit IP found, a rotation's flag) say nothing more.
    await push({ error: NOTICE, exitIp: "203.0.113.9" });
    await push({ error: NOTICE, exitIp: "203.0.113.9", rotating: true });
    // Switched on again: the notice goes; by the time the hint shows it, every earlier status has been taken.
    await push({ error: null });
    await hint(CONNECTED_HINT);
    check((await times()) === 1, `said ${await times()} times while it stayed`);

    // Off again, away from Home: said again, once.
    await page.evaluate(() => (window.location.hash = "#/settings"));
    await page.locator(".topbar__title", { hasText: "Cài đặt" }).waitFor();
    await push({ error: NOTICE });
    await page.waitForFunction((n) => window.__said.filter((l) => l.text === n).length === 2, NOTICE);
  });
}
