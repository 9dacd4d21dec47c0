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

export async function listAllTests({ run, check, shot, text, base }) {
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

    // Bulk edit and copy: the back end's cap.
    await page.getByRole("button", { name: "Sửa đã chọn" }).click();
    const dialog = page.locator("dialog[open]");
    await dialog.getByText("Sửa 300.000 proxy đã chọn").waitFor();
    await dialog.locator("#bulk-groupOn").check();
    await dialog.locator("#bulk-group").fill("Lô 9");
    await dialog.getByRole("button", { name: "Áp dụng" }).click();
    await dialog.getByText("Chọn tối đa 10000 proxy mỗi lần").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Chép đã chọn" }).click();
    await toast(page, "Chọn tối đa 10000 proxy mỗi lần");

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

  // Leaving "Tất cả" for 50 rows, and a filtered list with every row on one page.
  await run("list-all-leave", {}, async (page) => {
    await open(page);
    await page.locator("#px-page-size").selectOption("50");
    await page.locator(".pager__info", { hasText: "Trang 1 / 6.000 · dòng 1–50" }).waitFor();
    check((await page.locator(".ptable tbody tr").count()) === 50, "50 rows drawn");
    check((await page.evaluate(() => localStorage.getItem("kavrel.page-size"))) === "50", "the size stored");
    await page.locator("#px-alive").selectOption("dead");
    await page.locator("#px-page-size").selectOption("all");
    await page.locator(".actions-bar__count", { hasText: "42.858 proxy" }).waitFor();
    check((await page.locator(".ptable tbody tr").count()) < 40, "a filtered list draws the rows in view");
    await page.locator(".page__title").focus();
    await page.keyboard.press("End");
    await shows(page, LAST);
  });
}
