// Settings at ten thousand groups while their saves run: the rotation group a list of the page's own, drawn a few
// entries at a time and chosen by keys and by the pointer; a control keeps its focus and the others stay usable while
// a slow save runs, and what is typed meanwhile is saved after it.
import { fakeHostScript } from "./fakeHost.mjs";

const GROUPS = 10_000;
const HEAD = "Nhóm khách hàng doanh nghiệp miền Bắc, văn phòng đại diện tại Hà Nội, hợp đồng số ";

/** The stand-in host with GROUPS groups of long names and saves that answer after saveMs, each settings record sent
 * kept in window.__saves. */
function slowHost([groups, saveMs]) {
  const host = window.webkit.messageHandlers.kavrel;
  const inner = host.postMessage.bind(host);
  window.__saves = [];
  host.postMessage = (m) => {
    if (m.cmd === "groups") {
      window.__fakeSent.push(m);
      return Promise.resolve(m.raw ? [JSON.stringify(groups)] : groups);
    }
    if (m.cmd === "save_settings") {
      window.__saves.push(m.args.settings);
      const text = JSON.stringify(m.args.settings);
      return new Promise((resolve) => setTimeout(() => resolve(m.raw ? [text] : JSON.parse(text)), saveMs));
    }
    return inner(m);
  };
}

export async function settingsSavingTests({ run, check, base }) {
  const groups = Array.from({ length: GROUPS }, (_, i) => ({ name: `${HEAD}${String(i).padStart(4, "0")}`, count: 1 }));
  const open = async (page, saveMs) => {
    await page.addInitScript(fakeHostScript);
    await page.addInitScript(slowHost, [groups, saveMs]);
    await page.goto(`${base}/#/settings`);
    // The groups read: the closed drop-down's list counts them with "every group".
    await page.waitForFunction(
      (n) => document.querySelector("#set-rotate-group-marked [role=option]")?.getAttribute("aria-setsize") === String(n),
      GROUPS + 1,
    );
  };
  const saved = (page, n) => page.waitForFunction((n) => window.__saves.length === n && !document.querySelector("[aria-labelledby=set-conn] .spinner"), n);

  await run("settings-rotation-group-many", {}, async (page) => {
    await open(page, 0);
    const button = page.locator("#set-rotate-group");
    await button.click();
    await page.locator("#set-rotate-group-list [role=option]").first().waitFor();
    const drawn = await page.locator("#set-rotate-group-list [role=option]").count();
    check(drawn > 0 && drawn <= 14, `a few entries drawn: ${drawn}`);
    // End marks the last group and Return chooses it, focus staying on the drop-down.
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await saved(page, 1);
    const last = `${HEAD}9999`;
    check((await page.evaluate(() => window.__saves[0].rotateGroup)) === last, "the last group saved");
    check((await button.locator(".picker__value").innerText()) === `${last} (1)`, "the drop-down shows it");
    check(await button.evaluate((e) => e === document.activeElement), "focus stays on the drop-down");
    // Type-ahead on the closed drop-down: "m" opens the list at "Mọi proxy"; a click on it chooses every group.
    await page.keyboard.press("m");
    await page.locator("#set-rotate-group-opt-0").click();
    await saved(page, 2);
    check((await page.evaluate(() => window.__saves[1].rotateGroup)) === null, "every group saved");
  });

  await run("settings-typed-during-a-save", {}, async (page) => {
    await open(page, 1500);
    const switchOn = page.locator("#set-rotate-on");
    const fieldTop = () => page.evaluate(() => document.querySelector("#set-rotate-min").getBoundingClientRect().top);
    await switchOn.scrollIntoViewIfNeeded();
    const before = await fieldTop();
    await switchOn.click();
    await page.locator("[aria-labelledby=set-conn] .spinner").waitFor();
    check((await fieldTop()) === before, `the page stays put while it saves: ${before} then ${await fieldTop()}`);
    check(await switchOn.evaluate((e) => e === document.activeElement && !e.disabled), "the switch keeps its focus");
    check(await switchOn.isChecked(), "it shows its new state at once");
    const others = await page.evaluate(() =>
      ["#set-lan", "#set-dns", "#set-lang", "#set-rotate-group", "#set-rotate-dead", "input[name=set-mode]"]
        .filter((css) => document.querySelector(css).disabled),
    );
    check(others.length === 0, `usable while saving: ${others.join(", ")}`);
    // The interval typed and left while the first save still runs.
    const minutes = page.locator("#set-rotate-min");
    await minutes.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.type("45");
    await page.keyboard.press("Tab");
    check((await page.evaluate(() => window.__saves.length)) === 1, "typed while the first save ran");
    await saved(page, 2);
    const last = await page.evaluate(() => window.__saves[1]);
    check(last.rotateEnabled === true && last.rotateMinutes === 45, `saved after it: ${JSON.stringify(last)}`);
    check((await minutes.inputValue()) === "45", "the field keeps what was typed");
  });
}
