// The group filter after the user's own bulk edit took every row it showed out of its group: it follows them into
// the group they were given, the selection with them, or goes when they were given none; the drop-down, the rows
// and the selection count agree.

export async function groupFilterTests({ run, check, base }) {
  const count = (page, words) => page.locator(".actions-bar__count", { hasText: words }).waitFor();
  const countIs = async (page, words) =>
    page.waitForFunction((want) => document.querySelector(".actions-bar__count")?.textContent === want, words);

  /** The list filtered to group, every row chosen, and the chosen rows' group set to value by the bulk edit. */
  const regroup = async (page, group, shown, value) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.locator("#px-group").selectOption(group);
    await countIs(page, `${shown} proxy`);
    await page.getByRole("checkbox", { name: "Chọn tất cả proxy trong trang này" }).check();
    await countIs(page, `${shown} proxy · đã chọn ${shown}`);
    await page.getByRole("button", { name: "Sửa đã chọn" }).click();
    const dialog = page.locator("dialog[open]");
    await dialog.locator("#bulk-groupOn").check();
    await dialog.locator("#bulk-group").fill(value);
    await dialog.getByRole("button", { name: "Áp dụng" }).click();
    await dialog.waitFor({ state: "detached" });
  };
  const names = (page) => page.locator(".ptable tbody tr .cell-name span:first-child").allInnerTexts();

  await run("group-filter-follows-rename", {}, async (page) => {
    await regroup(page, "Châu Âu", 3, "  Châu Âu mới ");
    await page.waitForFunction(() => document.querySelector("#px-group")?.value === "Châu Âu mới");
    await countIs(page, "3 proxy · đã chọn 3");
    check((await page.locator("#px-group option:checked").innerText()) === "Châu Âu mới (3)", "the drop-down reads the group");
    check((await page.locator("#px-group option", { hasText: /^Châu Âu \(/ }).count()) === 0, "the old group is gone");
    check((await names(page)).join("|") === "Đức Hysteria|Anh TUIC|Pháp VLESS Reality", `the same rows: ${await names(page)}`);
    // What the selection acts on is what is shown.
    await page.getByRole("button", { name: "Xoá đã chọn" }).click();
    await page.locator("dialog[open]").getByText("Xoá 3 proxy?").waitFor();
  });

  await run("group-filter-drops-emptied", {}, async (page) => {
    await regroup(page, "Mỹ", 2, "");
    await page.waitForFunction(() => document.querySelector("#px-group")?.value === "");
    await countIs(page, "12 proxy");
    check((await page.locator("#px-group option:checked").innerText()) === "Tất cả nhóm", "every group");
    check((await page.getByText("Không có proxy nào khớp bộ lọc").count()) === 0, "rows shown");
  });

  await run("group-filter-drops-deleted", {}, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.locator("#px-group").selectOption("Mỹ");
    await countIs(page, "2 proxy");
    await page.getByRole("checkbox", { name: "Chọn tất cả proxy trong trang này" }).check();
    await page.getByRole("button", { name: "Xoá đã chọn" }).click();
    await page.locator("dialog[open]").getByRole("button", { name: "Xoá 2 proxy" }).click();
    await page.waitForFunction(() => document.querySelector("#px-group")?.value === "");
    await count(page, "10 proxy");
    check(!(await page.locator(".actions-bar__count").innerText()).includes("đã chọn"), "nothing chosen");
  });
}
