// The group fields of Import, the proxy form and the bulk edit: the groups offered in a list of the page's own,
// narrowed by what is typed, each entry with its place, picked by keys and by the pointer; the store's 128
// characters typed and kept; ten thousand groups drawn a few at a time.
import { fakeHostScript } from "./fakeHost.mjs";

const LIMIT = 128;

export async function groupFieldTests({ run, check, shot, base }) {
  /** The entries of the field's open list as a reader gets them, and the one the field points at. */
  const listOf = (page, id) =>
    page.evaluate((id) => {
      const field = document.getElementById(id);
      const list = document.getElementById(`${id}-list`);
      const marked = field.getAttribute("aria-activedescendant");
      return {
        expanded: field.getAttribute("aria-expanded"),
        controls: field.getAttribute("aria-controls"),
        name: list?.getAttribute("aria-label") ?? null,
        options: list
          ? [...list.querySelectorAll("[role=option]")].map((o) => ({
              text: o.textContent,
              at: Number(o.getAttribute("aria-posinset")),
              of: Number(o.getAttribute("aria-setsize")),
            }))
          : [],
        marked: marked ? document.getElementById(marked)?.textContent ?? `missing ${marked}` : null,
        markedAt: marked ? Number(document.getElementById(marked)?.getAttribute("aria-posinset")) : 0,
      };
    }, id);
  const markedIs = (page, id, text) =>
    page.waitForFunction(
      ([id, text]) => {
        const m = document.getElementById(id).getAttribute("aria-activedescendant");
        return m && document.getElementById(m)?.textContent === text && document.getElementById(m).getAttribute("aria-selected") === "true";
      },
      [id, text],
    );

  await run("group-field-keys", {}, async (page) => {
    await page.goto(`${base}/#/import`);
    const field = page.locator("#imp-group");
    await field.waitFor();
    check((await field.getAttribute("role")) === "combobox" && (await field.getAttribute("aria-expanded")) === "false",
      "a closed combobox");
    check((await page.locator("datalist").count()) === 0, "no window-drawn suggestions");
    // Typing narrows the list to the groups holding the text, whatever its case.
    await field.focus();
    await page.keyboard.type("CHÂU");
    await page.locator("#imp-group-list").waitFor();
    let list = await listOf(page, "imp-group");
    check(list.expanded === "true" && list.controls === "imp-group-list" && list.name === "Nhóm (không bắt buộc)",
      `the list and its name: ${JSON.stringify(list)}`);
    check(JSON.stringify(list.options) === JSON.stringify([{ text: "Châu Á", at: 1, of: 2 }, { text: "Châu Âu", at: 2, of: 2 }]),
      `the entries and their places: ${JSON.stringify(list.options)}`);
    check(list.marked === null, "nothing marked before a key");
    // Down and Up move the mark, Return takes it; focus stays in the field throughout.
    await page.keyboard.press("ArrowDown");
    await markedIs(page, "imp-group", "Châu Á");
    await page.keyboard.press("ArrowDown");
    await markedIs(page, "imp-group", "Châu Âu");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowUp");
    await markedIs(page, "imp-group", "Châu Á");
    await shot(page, "group-field-open");
    await page.keyboard.press("Enter");
    await page.locator("#imp-group-list").waitFor({ state: "detached" });
    check((await field.inputValue()) === "Châu Á", `picked by Return: ${await field.inputValue()}`);
    check((await field.getAttribute("aria-expanded")) === "false" && (await field.getAttribute("aria-activedescendant")) === null,
      "closed after the pick");
    check(await field.evaluate((el) => el === document.activeElement), "focus stays in the field");
    // Down on a closed field opens the whole list at its first entry; Escape closes it and keeps the text.
    await field.fill("");
    await page.keyboard.press("Escape");
    await page.keyboard.press("ArrowDown");
    await markedIs(page, "imp-group", "Châu Á");
    list = await listOf(page, "imp-group");
    check(list.options.length === 4 && list.options.every((o) => o.of === 4), `every group: ${JSON.stringify(list.options)}`);
    await page.keyboard.press("Escape");
    await page.locator("#imp-group-list").waitFor({ state: "detached" });
    check((await field.inputValue()) === "", "Escape keeps the text");
  });

  await run("group-field-pointer-dialog", {}, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.getByRole("button", { name: "Thêm proxy" }).first().click();
    const dialog = page.locator("dialog[open]");
    const field = dialog.locator("#pf-group");
    await field.waitFor();
    // A click opens the list, a click on an entry takes it.
    await field.click();
    await dialog.locator("#pf-group-list [role=option]", { hasText: "Mỹ" }).click();
    await page.locator("#pf-group-list").waitFor({ state: "detached" });
    check((await field.inputValue()) === "Mỹ", `picked by the pointer: ${await field.inputValue()}`);
    check(await field.evaluate((el) => el === document.activeElement), "focus stays in the field");
    // Escape closes the open list alone, not the dialog; a second Escape closes the dialog.
    await field.fill("Vi");
    await page.locator("#pf-group-list").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("#pf-group-list").waitFor({ state: "detached" });
    check(await dialog.isVisible(), "the dialog stays open");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  // The store keeps 128 characters of a group: each field takes them all, and such a group, once stored, is offered
  // whole and picked whole.
  await run("group-field-limits", {}, async (page) => {
    const long = "Nhóm dài ".padEnd(LIMIT, "x");
    await page.goto(`${base}/#/import`);
    const field = page.locator("#imp-group");
    await field.waitFor();
    check(Number(await field.getAttribute("maxlength")) === LIMIT, "Import's field takes 128");
    await field.fill(long + "y");
    check((await field.inputValue()) === long, `typed up to the limit: ${(await field.inputValue()).length}`);
    await page.locator("#imp-text").fill("203.0.113.9:1080");
    await page.locator(".import-actions button[type=submit]").click();
    await page.locator(".import-result").waitFor();

    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.getByRole("button", { name: "Thêm proxy" }).first().click();
    const pf = page.locator("dialog[open] #pf-group");
    await pf.waitFor();
    check(Number(await pf.getAttribute("maxlength")) === LIMIT, "the proxy form's field takes 128");
    await pf.fill("dài");
    await page.locator("#pf-group-list").waitFor();
    await page.keyboard.press("ArrowDown");
    await markedIs(page, "pf-group", long);
    await page.keyboard.press("Enter");
    check((await pf.inputValue()) === long, "the long group is picked whole");
    await page.keyboard.press("Escape");
    await page.locator("dialog[open]").waitFor({ state: "detached" });

    await page.getByRole("checkbox", { name: "Chọn tất cả proxy trong trang này" }).check();
    await page.getByRole("button", { name: "Sửa đã chọn" }).click();
    const dialog = page.locator("dialog[open]");
    await dialog.locator("#bulk-groupOn").check();
    check(Number(await dialog.locator("#bulk-group").getAttribute("maxlength")) === LIMIT, "the bulk edit's field takes 128");
  });

  // Ten thousand groups of 128 characters: the open list draws the entries in view alone, each with its place in
  // the whole list, and a typed text narrows it.
  await run("group-field-many", {}, async (page) => {
    await page.addInitScript(fakeHostScript);
    await page.addInitScript((limit) => {
      const groups = Array.from({ length: 10_000 }, (_, i) => ({ name: `g${String(i).padStart(5, "0")} `.padEnd(limit, "n"), count: 1 }));
      const host = window.webkit.messageHandlers.kavrel;
      const inner = host.postMessage.bind(host);
      host.postMessage = (m) => {
        if (m.cmd !== "groups") return inner(m);
        window.__fakeSent.push(m);
        return Promise.resolve(m.raw ? [JSON.stringify(groups)] : groups);
      };
    }, LIMIT);
    await page.goto(`${base}/#/import`);
    const field = page.locator("#imp-group");
    await field.waitFor();
    await page.waitForFunction(() => window.__fakeSent.some((m) => m.cmd === "groups"));
    await field.focus();
    await page.keyboard.press("ArrowDown");
    await page.locator("#imp-group-list").waitFor();
    for (let i = 0; i < 3; i++) await page.keyboard.press("PageDown");
    let list = await listOf(page, "imp-group");
    check(list.options.length <= 12 && list.options.every((o) => o.of === 10_000), `a few entries drawn: ${list.options.length}`);
    await page.waitForFunction(() => {
      const m = document.getElementById(document.querySelector("#imp-group").getAttribute("aria-activedescendant"));
      return m?.getAttribute("aria-posinset") === "22";
    });
    await field.fill("g0999");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => {
      const m = document.getElementById(document.querySelector("#imp-group").getAttribute("aria-activedescendant"));
      return m?.textContent.startsWith("g09991 ") && m.getAttribute("aria-setsize") === "10";
    });
    list = await listOf(page, "imp-group");
    // The long names wrap onto more lines, so fewer than eight fit below the field.
    check(list.options.length >= 3 && list.options.length <= 8 && list.options[0].at === 1 && list.markedAt === 2,
      `narrowed: ${list.options.length} at ${list.markedAt}`);
  });
}
