// The group filter after the user's own bulk edit took every row it showed out of its group: it follows them into
// the group they were given, the selection with them, or goes when they were given none; the drop-down, the rows
// and the selection count agree.

import { chooseGroup, groupEntries, groupShown } from "./groupPick.mjs";

export async function groupFilterTests({ run, check, base }) {
  const shownIs = (page, words) => page.locator("#px-group .picker__value", { hasText: new RegExp(`^${words.replace(/[()]/g, "\\$&")}$`) }).waitFor();
  const countIs = async (page, words) =>
    page.waitForFunction((want) => document.querySelector(".actions-bar__count")?.textContent === want, words);

  /** The list filtered to group, every row chosen, and the chosen rows' group set to value by the bulk edit. */
  const regroup = async (page, group, shown, value) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await chooseGroup(page, group);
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
    // The group's count comes with the groups' own read, which may land after the list's.
    await shownIs(page, "Châu Âu mới (3)");
    check(!(await groupEntries(page)).some((e) => /^Châu Âu \(/.test(e)), "the old group is gone");
    check((await names(page)).join("|") === "Đức Hysteria|Anh TUIC|Pháp VLESS Reality", `the same rows: ${await names(page)}`);
    // What the selection acts on is what is shown.
    await page.getByRole("button", { name: "Xoá đã chọn" }).click();
    await page.locator("dialog[open]").getByText("Xoá 3 proxy?").waitFor();
  });

  await run("group-filter-drops-emptied", {}, async (page) => {
    await regroup(page, "Mỹ", 2, "");
    await page.waitForFunction(() => document.querySelector("#px-group")?.value === "");
    await countIs(page, "12 proxy");
    await shownIs(page, "Tất cả nhóm");
    check((await page.getByText("Không có proxy nào khớp bộ lọc").count()) === 0, "rows shown");
  });

  await run("group-filter-drops-deleted", {}, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await chooseGroup(page, "Mỹ");
    await countIs(page, "2 proxy");
    await page.getByRole("checkbox", { name: "Chọn tất cả proxy trong trang này" }).check();
    await page.getByRole("button", { name: "Xoá đã chọn" }).click();
    await page.locator("dialog[open]").getByRole("button", { name: "Xoá 2 proxy" }).click();
    await page.waitForFunction(() => document.querySelector("#px-group")?.value === "");
    // The whole count, nothing chosen.
    await countIs(page, "10 proxy");
  });

  // The drop-down by the keys, as a reader hears it: the button stays focused, points at the marked entry with its
  // place, and Return chooses it; type-ahead finds a group; Escape and a click elsewhere close it unchanged.
  await run("group-filter-keys", {}, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.waitForFunction(() => Number(document.querySelector("#px-group-marked [role=option]")?.getAttribute("aria-setsize")) > 1);
    const button = page.getByRole("combobox", { name: "Nhóm" });
    /** What a reader is told: expanded, the marked entry's text and place, and where focus is. */
    const told = () =>
      page.evaluate(() => {
        const b = document.querySelector("#px-group");
        const marked = document.getElementById(b.getAttribute("aria-activedescendant") ?? "");
        return {
          expanded: b.getAttribute("aria-expanded"),
          marked: marked?.textContent ?? null,
          place: marked ? `${marked.getAttribute("aria-posinset")}/${marked.getAttribute("aria-setsize")}` : null,
          focused: document.activeElement === b,
        };
      });
    const says = async (want, what) => {
      let got;
      for (let i = 0; i < 50; i++) {
        got = await told();
        if (JSON.stringify(got) === JSON.stringify(want)) return;
        await page.waitForTimeout(50);
      }
      check(false, `${what}: ${JSON.stringify(got)}`);
    };
    await button.focus();
    await says({ expanded: "false", marked: "Tất cả nhóm", place: "1/5", focused: true }, "closed");
    await page.keyboard.press("ArrowDown");
    await says({ expanded: "true", marked: "Tất cả nhóm", place: "1/5", focused: true }, "opened on the chosen entry");
    await page.keyboard.press("End");
    await says({ expanded: "true", marked: "Việt Nam (2)", place: "5/5", focused: true }, "End marks the last");
    await page.keyboard.press("Enter");
    await says({ expanded: "false", marked: "Việt Nam (2)", place: "5/5", focused: true }, "Return chooses it");
    await countIs(page, "2 proxy");
    check((await groupShown(page)) === "Việt Nam (2)", "the button shows the group");
    // Type-ahead: "c" finds the first group starting with it, "c" again the next; "mỹ" typed finds its group.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.type("c");
    await says({ expanded: "true", marked: "Châu Á (4)", place: "2/5", focused: true }, "c finds the first");
    await page.keyboard.type("c");
    await says({ expanded: "true", marked: "Châu Âu (3)", place: "3/5", focused: true }, "c again steps on");
    await page.waitForTimeout(1100);
    await page.keyboard.type("mỹ");
    await says({ expanded: "true", marked: "Mỹ (2)", place: "4/5", focused: true }, "a name typed");
    await page.keyboard.press("Escape");
    await says({ expanded: "false", marked: "Việt Nam (2)", place: "5/5", focused: true }, "Escape keeps the choice");
    await button.click();
    await page.locator("#px-group-list [role=option]").first().waitFor();
    await page.locator(".actions-bar__count").click();
    await page.locator("#px-group-list").waitFor({ state: "detached" });
    await countIs(page, "2 proxy");
  });
}
