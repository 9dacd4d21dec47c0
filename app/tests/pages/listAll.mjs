// The list page with every row on one page ("Tất cả") over the simulation's 300,000 proxies: only the rows in view
// are drawn, the keys, the wheel and scrolling the page reach the last row, and the head checkbox chooses the whole list
// for the bulk actions, which answer with their own texts and caps.

const COUNT = 300_000;
const LAST = "Proxy 300000";

/** The names of the drawn rows, and how many checkboxes the page holds. */
function drawn() {
  const names = [...document.querySelectorAll(".ptable tbody tr:not(.is-held) .cell-name span:first-child")].map((el) => el.textContent);
  return { names, boxes: document.querySelectorAll("input[type=checkbox]").length };
}

/** The edit and copy buttons as the page leaves them: disabled for assistive technology, in the tab order, and what
 * describes them; and the cap's text shown. */
function capState() {
  const state = (name) => {
    const button = [...document.querySelectorAll(".actions-bar button")].find((b) => b.textContent.trim() === name);
    const reason = button.getAttribute("aria-describedby");
    return {
      ariaDisabled: button.getAttribute("aria-disabled") === "true",
      focusable: !button.disabled,
      reason: reason ? document.getElementById(reason)?.textContent ?? null : null,
    };
  };
  return { edit: state("Sửa đã chọn"), copy: state("Chép đã chọn"), shown: document.querySelector(".actions-bar__cap")?.textContent ?? null };
}

export async function listAllTests({ run, check, shot, text, base }) {
  const CAP = "Chọn tối đa 10000 proxy mỗi lần";
  /** Past the cap: both buttons disabled, reachable and described by the shown cap, which a reader heard. */
  const capSaid = async (page) => {
    const got = await page.evaluate(capState);
    const said = { ariaDisabled: true, focusable: true, reason: CAP };
    check(JSON.stringify(got) === JSON.stringify({ edit: said, copy: said, shown: CAP }), `past the cap: ${JSON.stringify(got)}`);
    await page.locator("[data-announce=polite]", { hasText: CAP }).first().waitFor({ state: "attached" });
  };
  const toast = (page, words) => page.locator(".toast", { hasText: words }).first().waitFor();
  const open = async (page) => {
    await page.addInitScript(() => localStorage.setItem("kavrel.page-size", "all"));
    await page.goto(`${base}/?mock=many&count=${COUNT}#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor({ timeout: 60_000 });
  };
  const shows = (page, name) =>
    page.waitForFunction((want) => [...document.querySelectorAll(".ptable tbody tr .cell-name span:first-child")].some((el) => el.textContent === want), name);

  await run("list-all-large", {}, async (page) => {
    await open(page);
    check((await page.locator("#px-page-size").inputValue()) === "all", "the stored size is read at start");
    check((await text(page, ".actions-bar__count")) === "300.000 proxy", "the whole list counted");
    check((await page.locator(".pager").count()) === 0, "one page: the pager's placeholder only");
    let got = await page.evaluate(drawn);
    check(got.names[0] === "Proxy 0001" && got.names.length < 40, `the first rows only: ${got.names.length}`);
    check(got.boxes < 45, `a checkbox per drawn row only: ${got.boxes}`);

    // End, then Home, from a click on a row.
    await page.locator(".ptable tbody tr td.cell-server").nth(1).click();
    await page.keyboard.press("End");
    await shows(page, LAST);
    await shot(page, "list-all-end");
    await page.keyboard.press("Home");
    await shows(page, "Proxy 0001");

    // The wheel over the table goes down by rows, not by thousands.
    await page.locator(".ptable tbody tr").nth(2).hover();
    await page.mouse.wheel(0, 600);
    await page.waitForFunction(() => !document.querySelector(".ptable tbody tr:not(.is-held) .cell-name span")?.textContent.endsWith("0001"));
    got = await page.evaluate(drawn);
    const first = Number(got.names[0].slice(6));
    check(first > 1 && first < 30, `the wheel moved a few rows: ${got.names[0]}`);

    // The page's scroller scrolled to its end as its scroll bar does (headless Chromium draws none; the GUI test
    // drags it).
    await page.locator("main").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await shows(page, LAST);
  });

  await run("list-all-select", {}, async (page) => {
    await open(page);
    await page.getByRole("checkbox", { name: "Chọn tất cả proxy trong trang này" }).check();
    await page.locator(".actions-bar__count", { hasText: "300.000 proxy · đã chọn 300.000" }).waitFor();
    check((await page.locator(".ptable tbody tr.is-selected").count()) === (await page.locator(".ptable tbody tr").count()), "drawn rows show as selected");
    // One row ticked off: the head box is mixed.
    await page.locator(".ptable tbody tr input").first().uncheck();
    await page.locator(".actions-bar__count", { hasText: "đã chọn 299.999" }).waitFor();
    check(await page.locator(".ptable thead input").evaluate((el) => el.indeterminate), "the head box is mixed");
    await page.locator(".ptable thead input").check();
    await page.locator(".actions-bar__count", { hasText: "đã chọn 300.000" }).waitFor();

    // Bulk edit and copy say their cap before anything is typed or sent; a click on them does nothing.
    await capSaid(page);
    // (forced: the pointer clicks a button marked disabled, which Playwright would otherwise wait on)
    await page.getByRole("button", { name: "Sửa đã chọn" }).click({ force: true });
    await page.getByRole("button", { name: "Chép đã chọn" }).click({ force: true });
    await page.waitForTimeout(300);
    check((await page.locator("dialog[open]").count()) === 0, "no bulk-edit dialog past the cap");
    check((await page.locator(".toast").count()) === 0, "no copy past the cap");
    const dialog = page.locator("dialog[open]");

    // Check: the run counts every selected proxy.
    await page.getByRole("button", { name: "Kiểm tra đã chọn" }).click();
    await page.locator(".progress", { hasText: "/ 300.000" }).waitFor();
    // Cancelled once the run is under way (a cancel before the back end started it has nothing to stop).
    await page.waitForFunction(() => /Đang kiểm tra [1-9]/.test(document.querySelector(".progress")?.textContent ?? ""));
    await page.getByRole("button", { name: "Huỷ kiểm tra" }).click();
    await page.locator(".progress").waitFor({ state: "detached" });

    // Delete: five names and the rest, then the whole list gone.
    await page.getByRole("button", { name: "Xoá đã chọn" }).click();
    await dialog.getByText("Xoá 300.000 proxy?").waitFor();
    check((await dialog.locator(".name-list li").last().innerText()) === "và 299.995 proxy khác", "the rest line");
    await shot(page, "list-all-delete");
    await dialog.getByRole("button", { name: "Xoá 300.000 proxy" }).click();
    await toast(page, "Đã xoá 300.000 proxy.");
    await page.getByText("Chưa có proxy nào — bấm Nhập proxy để thêm").waitFor();
  });

  // The cap's states at its edge: 10,001 chosen is past it, 10,000 is not.
  await run("list-all-cap", {}, async (page) => {
    await page.addInitScript(() => localStorage.setItem("kavrel.page-size", "all"));
    await page.goto(`${base}/?mock=many&count=10001#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor({ timeout: 60_000 });
    let got = await page.evaluate(capState);
    const idle = { ariaDisabled: true, focusable: false, reason: null };
    check(JSON.stringify(got) === JSON.stringify({ edit: idle, copy: idle, shown: null }), `nothing chosen: ${JSON.stringify(got)}`);
    await page.getByRole("checkbox", { name: "Chọn tất cả proxy trong trang này" }).check();
    await page.locator(".actions-bar__count", { hasText: "đã chọn 10.001" }).waitFor();
    await capSaid(page);
    // Reached by the keyboard and heard with its reason.
    await page.getByRole("button", { name: "Sửa đã chọn" }).focus();
    check(await page.getByRole("button", { name: "Sửa đã chọn", description: CAP }).evaluate((b) => b === document.activeElement),
      "the edit button holds focus, described by the cap");
    await page.keyboard.press("Enter");
    await page.waitForTimeout(300);
    check((await page.locator("dialog[open]").count()) === 0, "Enter opens nothing past the cap");
    await shot(page, "list-all-cap");
    await page.locator(".ptable tbody tr input").first().uncheck();
    await page.locator(".actions-bar__count", { hasText: "đã chọn 10.000" }).waitFor();
    got = await page.evaluate(capState);
    const open = { ariaDisabled: false, focusable: true, reason: null };
    check(JSON.stringify(got) === JSON.stringify({ edit: open, copy: open, shown: null }), `at the cap: ${JSON.stringify(got)}`);
    await page.getByRole("button", { name: "Sửa đã chọn" }).click();
    await page.locator("dialog[open]").getByText("Sửa 10.000 proxy đã chọn").waitFor();
  });

  // Leaving "Tất cả" for 50 rows, and a filtered list with every row on one page.
  await run("list-all-leave", {}, async (page) => {
    await open(page);
    await page.locator("#px-page-size").selectOption("50");
    await page.locator(".pager__info", { hasText: "Trang 1 / 6.000 · dòng 1–50" }).waitFor();
    check((await page.locator(".ptable tbody tr").count()) === 50, "50 rows drawn");
    check((await page.evaluate(() => localStorage.getItem("kavrel.page-size"))) === "50", "the size stored");
    // Each change waits for its own read: the dead count, then the one page without a pager.
    await page.locator("#px-alive").selectOption("dead");
    await page.locator(".pager__info", { hasText: "Trang 1 / 858 · dòng 1–50" }).waitFor();
    await page.locator("#px-page-size").selectOption("all");
    await page.locator(".pager").waitFor({ state: "detached" });
    await page.locator(".actions-bar__count", { hasText: /^42\.858 proxy$/ }).waitFor();
    check((await page.locator(".ptable tbody tr").count()) < 40, "a filtered list draws the rows in view");
    await page.locator(".page__title").focus();
    await page.keyboard.press("End");
    await shows(page, LAST);
  });
}
