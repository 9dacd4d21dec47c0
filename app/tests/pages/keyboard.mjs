// The keyboard alone, and what a screen reader is given: the list page with every row on one page moved by the
// page's own keys right after it opens, its rows one stop of the Tab key with row count and index, every row reached
// by the arrows; a page change naming the page; the power button keeping focus through its own connect; changes said
// through the live regions; the delete confirmation described by its warning.

const COUNT = 300_000;
const LAST = "Proxy 300000";

/** The names of the drawn rows wholly in the page's view, below the table's head. */
function inView() {
  const main = document.querySelector("main").getBoundingClientRect();
  const head = document.querySelector(".ptable thead").getBoundingClientRect();
  const from = Math.max(main.top, head.bottom);
  return [...document.querySelectorAll(".ptable tbody tr:not(.is-held)")]
    .filter((tr) => {
      const r = tr.getBoundingClientRect();
      return r.top >= from - 0.5 && r.bottom <= main.bottom + 0.5;
    })
    .map((tr) => tr.querySelector(".cell-name span").textContent);
}

/** What has focus: its tag, row index, checkbox or button name, and text. */
function focused() {
  const a = document.activeElement;
  return {
    tag: a.tagName,
    row: a.getAttribute("aria-rowindex"),
    label: a.getAttribute("aria-label"),
    text: a.tagName === "TR" ? a.querySelector(".cell-name span").textContent : a.textContent.trim(),
    inTable: !!a.closest(".ptable"),
  };
}

export async function keyboardTests({ run, check, base }) {
  const said = (page, words) =>
    page.waitForFunction((w) => [...document.querySelectorAll("[data-announce] p")].some((p) => p.textContent.includes(w)), words);
  const shows = (page, name) => page.waitForFunction((want) => inView().includes(want), name).catch(async () => {
    throw new Error(`${name} never in view: ${JSON.stringify(await page.evaluate(inView))}`);
  });
  const open = async (page) => {
    await page.addInitScript(() => localStorage.setItem("kavrel.page-size", "all"));
    await page.addInitScript(`window.inView = ${inView.toString()}`);
    await page.goto(`${base}/?mock=many&count=${COUNT}#/`);
    await page.locator(".page--home").waitFor();
    await page.locator(".nav__link[href='#/proxies']").click();
    await page.locator(".ptable tbody tr").first().waitFor({ timeout: 60_000 });
  };

  await run("keys-list-all-page", {}, async (page) => {
    await open(page);
    // The page change names the page: its heading has focus, the title names it.
    let now = await page.evaluate(focused);
    check(now.tag === "H1" && now.text === "Danh sách proxy", `focus after the page change: ${JSON.stringify(now)}`);
    check((await page.title()) === "Danh sách proxy · ZEVRIN Kavrel", "the title names the page");
    check((await page.locator("main").getAttribute("aria-label")) === "Danh sách proxy", "the main area is named");
    // The page's own keys move the rows at once.
    await page.keyboard.press("End");
    await shows(page, LAST);
    await page.keyboard.press("Home");
    await shows(page, "Proxy 0001");
    await page.keyboard.press("End");
    await shows(page, LAST);
    await page.keyboard.press("PageUp");
    await page.waitForFunction((last) => !inView().includes(last), LAST);
    // Settled: the rows drawn for the new top, not the old ones carried along by the scroll.
    await page.waitForFunction(() => {
      const now = inView()[0];
      const same = window.lastFirst === now;
      window.lastFirst = now;
      return same;
    }, undefined, { polling: 250 });
    const first = Number((await page.evaluate(inView))[0].slice(6));
    check(first > COUNT - 40 && first < COUNT - 5, `Page Up moved by a view: ${first}`);
    // An arrow moves by a line, less than a row.
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowUp");
    await page.waitForFunction((f) => Number(inView()[0].slice(6)) < f, first);
    const moved = first - Number((await page.evaluate(inView))[0].slice(6));
    check(moved >= 1 && moved <= 6, `three arrows move by lines, not by views: ${moved} rows`);
  });

  await run("keys-list-all-rows", {}, async (page) => {
    await open(page);
    const table = page.locator(".ptable");
    check((await table.getAttribute("role")) === "grid", "the table is a grid");
    check((await table.getAttribute("aria-rowcount")) === String(COUNT + 1), "the row count, head included");
    check((await page.locator(".ptable tbody tr[tabindex='0']").count()) === 1, "one row holds the focus stop");
    check((await page.locator(".ptable tbody input, .ptable tbody button").evaluateAll((els) => els.every((e) => e.tabIndex === -1))),
      "the rows' controls are not Tab stops");

    // One Tab stop for the rows: from the head checkbox, one Tab reaches the first row, the next leaves the table.
    await page.locator(".ptable thead input").focus();
    await page.keyboard.press("Tab");
    let now = await page.evaluate(focused);
    check(now.tag === "TR" && now.row === "2" && now.text === "Proxy 0001", `Tab to the rows: ${JSON.stringify(now)}`);
    await page.keyboard.press("Tab");
    now = await page.evaluate(focused);
    check(!now.inTable, `a second Tab leaves the table: ${JSON.stringify(now)}`);
    await page.keyboard.press("Shift+Tab");
    check((await page.evaluate(focused)).row === "2", "Shift+Tab comes back to the row");

    // The arrows go past the drawn rows, the view following, each row with its index.
    for (let i = 0; i < 40; i++) await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => document.activeElement.getAttribute("aria-rowindex") === "42");
    now = await page.evaluate(focused);
    check(now.text === "Proxy 0041", `row 41 focused: ${JSON.stringify(now)}`);
    check((await page.evaluate(inView)).includes("Proxy 0041"), "the focused row is in view");
    await page.keyboard.press("PageDown");
    await page.waitForFunction(() => Number(document.activeElement.getAttribute("aria-rowindex")) > 50);
    await page.keyboard.press("End");
    await page.waitForFunction((n) => document.activeElement.getAttribute("aria-rowindex") === String(n + 1), COUNT);
    await shows(page, LAST);
    await page.keyboard.press("Home");
    await page.waitForFunction(() => document.activeElement.getAttribute("aria-rowindex") === "2");
    await shows(page, "Proxy 0001");

    // The row's controls from its row; Escape goes back; Space ticks the row, and the new count is said.
    await page.keyboard.press("ArrowRight");
    now = await page.evaluate(focused);
    check(now.tag === "INPUT" && now.label === "Chọn Proxy 0001", `Right to the checkbox: ${JSON.stringify(now)}`);
    await page.keyboard.press("ArrowRight");
    check((await page.evaluate(focused)).tag === "BUTTON", "Right again to the row's next control");
    await page.keyboard.press("Escape");
    check((await page.evaluate(focused)).row === "2", "Escape back to the row");
    await page.keyboard.press(" ");
    await page.locator(".actions-bar__count", { hasText: "đã chọn 1" }).waitFor();
    await said(page, "đã chọn 1");
    check((await page.locator(".ptable tbody tr[aria-rowindex='2']").getAttribute("aria-selected")) === "true", "the row is selected");

    // Scrolled away by the wheel, the focused row stays focused (drawn out of sight) and Down goes on from it.
    await page.locator("main").evaluate((el) => el.scrollTo(0, el.scrollHeight / 2));
    await page.waitForFunction(() => !inView().includes("Proxy 0001"));
    check((await page.evaluate(focused)).row === "2", "focus stays on the row out of view");
    await page.keyboard.press("ArrowDown");
    await shows(page, "Proxy 0002");
  });

  await run("keys-delete-described", {}, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.locator(".ptable tbody tr").first().getByRole("button", { name: /^Xoá / }).click();
    const dialog = page.locator("dialog[open]");
    await dialog.waitFor();
    const description = await dialog.evaluate((d) => (d.getAttribute("aria-describedby") ?? "").split(" ").map((id) => document.getElementById(id)?.textContent).join(" "));
    check(description.includes("không hoàn tác"), `the dialog's description: ${description}`);
    check((await dialog.getAttribute("role")) === "alertdialog", "a confirmation is an alert dialog");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    check(await page.evaluate(() => document.activeElement !== document.body), "focus comes back from the dialog");
  });

  await run("keys-connect-by-return", {}, async (page) => {
    await page.goto(`${base}/#/`);
    const power = page.locator(".power");
    await page.locator(".power:not([disabled])").waitFor();
    await power.focus();
    await page.keyboard.press("Enter");
    // Through the whole connect the button keeps focus, marked disabled while it is busy.
    await page.waitForFunction(() => {
      const a = document.activeElement;
      if (!a.classList.contains("power")) throw new Error(`focus left the power button for ${a.tagName}.${a.className}`);
      return a.textContent.includes("Ngắt kết nối");
    }, undefined, { polling: 10 });
    await said(page, "Đã kết nối");
    // A second Return disconnects.
    await page.keyboard.press("Enter");
    await page.locator(".power", { hasText: "Kết nối" }).waitFor();
    check(await page.evaluate(() => document.activeElement.classList.contains("power")), "focus still on the power button");
    await said(page, "Chưa kết nối");
  });

  await run("keys-busy-button-keeps-focus", {}, async (page) => {
    // A button disabled while it holds focus stays focused, marked aria-disabled, and does nothing.
    await page.goto(`${base}/?mock=slow#/`);
    const power = page.locator(".power");
    await page.locator(".power:not([disabled])").waitFor({ timeout: 20_000 });
    await power.focus();
    await page.keyboard.press("Enter");
    await page.locator(".power[aria-disabled='true']").waitFor();
    check(await page.evaluate(() => document.activeElement.classList.contains("power")), "the busy button keeps focus");
    check((await power.getAttribute("disabled")) === null, "not disabled while it holds focus");
  });

  await run("keys-setting-keeps-focus", {}, async (page) => {
    // A switch saved by its own change keeps focus and stays usable while it saves: a second press is saved after it.
    await page.goto(`${base}/?mock=slow#/settings`);
    const lan = page.locator("#set-lan");
    await lan.waitFor({ timeout: 20_000 });
    const before = await lan.isChecked();
    await lan.focus();
    await page.keyboard.press(" ");
    const saving = page.locator("[aria-labelledby=set-conn] .spinner");
    await saving.waitFor();
    check(await lan.evaluate((e) => e === document.activeElement && !e.disabled && !e.hasAttribute("aria-disabled")),
      "the saving switch keeps focus, usable");
    await page.keyboard.press(" ");
    await saving.waitFor({ state: "detached", timeout: 20_000 });
    check((await lan.isChecked()) === before, "both presses saved, one after the other");
    check(await page.evaluate(() => document.activeElement.id === "set-lan"), "and it still has focus once saved");
  });
}
