// What a small window keeps in view: no page wider than its box whatever a name holds (a proxy's and a group's of
// one long word); a closed group drop-down shows the tail that tells its value apart, its whole value its name; an
// open list above the toasts, following its field or closed once the field leaves the view, keys then opening it
// again in view; a dialog whose body alone scrolls, its title and buttons staying.
import { chooseGroup, groupEntries } from "./groupPick.mjs";

const SMALL = { width: 1024, height: 600 };
const ROUTES = ["", "proxies", "import", "rules", "leak", "settings", "about"];
const LONG_NAME = "Proxy" + "dàikhôngngắt".repeat(7) + "x";
const LONG_GROUP = "Nhóm" + "dàikhôngngắt".repeat(10) + "y";

/** How far the main area and the open dialog's body are wider than their boxes. */
function widerBy() {
  const main = document.querySelector("main");
  const body = document.querySelector("dialog[open] .dialog__body");
  return {
    main: main.scrollWidth - main.clientWidth,
    document: document.documentElement.scrollWidth - innerWidth,
    dialog: body ? body.scrollWidth - body.clientWidth : 0,
  };
}

/** The element's box lies wholly inside the main area's box. */
function whollyInMain(css) {
  const r = document.querySelector(css).getBoundingClientRect();
  const m = document.querySelector("main").getBoundingClientRect();
  return r.top >= m.top && r.bottom <= m.bottom;
}

/** The element's box lies wholly inside the visible part of its button. */
function insideButton([css, button]) {
  const r = document.querySelector(css).getBoundingClientRect();
  const box = document.querySelector(`${button} .picker__value`).getBoundingClientRect();
  return r.width > 0 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
}

/** What the closed drop-down shows and names: the tail kept whole, whether its head is cut, its text as one line and
 * its option's name. */
function closedShows(button) {
  const option = document.querySelector(`${button} [role=option]`);
  const head = option.querySelector(".picker__cut-head");
  return {
    tail: option.querySelector(".picker__cut-tail")?.textContent ?? null,
    headCut: head ? head.scrollWidth > head.clientWidth : false,
    text: option.innerText,
    name: option.getAttribute("aria-label"),
  };
}

/** Where the open list id stands past the inner box of its dialog's body, else null. */
function listPastBody(id) {
  const list = document.getElementById(id).getBoundingClientRect();
  const body = document.querySelector("dialog[open] .dialog__body");
  const b = body.getBoundingClientRect();
  const box = { left: b.left + body.clientLeft, top: b.top + body.clientTop };
  Object.assign(box, { right: box.left + body.clientWidth, bottom: box.top + body.clientHeight });
  const show = (r) => [r.left, r.top, r.right, r.bottom].map(Math.round).join(",");
  const inside = list.left >= box.left - 0.5 && list.right <= box.right + 0.5 && list.top >= box.top - 0.5 && list.bottom <= box.bottom + 0.5;
  return inside ? null : `list ${show(list)} past ${show(box)}`;
}

export async function inViewTests({ run, check, base }) {
  const noWider = async (page, where) => {
    const by = await page.evaluate(widerBy);
    check(by.main <= 0 && by.document <= 0 && by.dialog <= 0, `${where}: wider than its box ${JSON.stringify(by)}`);
  };

  for (const size of [SMALL, { width: 760, height: 520 }]) {
    await run(`long-names-no-page-wider-${size.width}`, { viewport: size }, async (page) => {
      await page.goto(`${base}/?mock=connected#/proxies`);
      await page.locator(".ptable tbody tr").first().waitFor();
      await page.getByRole("button", { name: "Thêm proxy" }).first().click();
      await page.locator("#pf-name").fill(LONG_NAME);
      await page.locator("#pf-server").fill("203.0.113.9");
      await page.locator("#pf-port").fill("1080");
      await page.locator("#pf-group").fill(LONG_GROUP);
      await noWider(page, "the add dialog");
      await page.locator("dialog[open] button[type=submit]").click();
      await page.locator("dialog").waitFor({ state: "detached" });
      // Chosen on Home while connected: the connection switches to it and the cards name it.
      await page.goto(`${base}/?mock=connected#/`);
      await page.locator("#home-proxy").click();
      await page.keyboard.type("Proxydài");
      await page.keyboard.press("Enter");
      await page.waitForFunction((name) => [...document.querySelectorAll(".stat__sub")].some((e) => e.textContent === name), LONG_NAME);
      await noWider(page, "Home");
      for (const route of ROUTES.slice(1)) {
        await page.goto(`${base}/?mock=connected#/${route}`);
        await page.locator(".app .page").waitFor();
        await noWider(page, `#/${route}`);
      }
      // Its row's delete and edit dialogs.
      await page.goto(`${base}/?mock=connected#/proxies`);
      await page.locator("#px-search").fill("Proxydài");
      await page.locator(".ptable tbody tr").filter({ hasText: LONG_NAME }).first().waitFor();
      for (const action of ["Xoá", "Sửa"]) {
        await page.locator(`.ptable tbody tr button[aria-label^='${action}']`).first().click();
        await page.locator("dialog[open]").waitFor();
        await page.waitForTimeout(300);
        await noWider(page, `the ${action} dialog`);
        await page.keyboard.press("Escape");
        await page.locator("dialog").waitFor({ state: "detached" });
      }
    });
  }

  // Groups of 128 characters told apart only by their ends.
  await run("closed-group-shows-its-tail", { viewport: SMALL }, async (page) => {
    await page.goto(`${base}/?mock=many&count=300&groups=long#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    const group = (await groupEntries(page))[3].replace(/ \(\d+\)$/, "");
    check(group.length === 128, `a long group: ${group}`);
    await chooseGroup(page, group);
    let shown = await page.evaluate(closedShows, "#px-group");
    const ends = group.slice(group.lastIndexOf(" ") + 1);
    check(shown.tail?.startsWith(ends) && shown.tail.endsWith(" (1)") && shown.headCut, `the filter shows ${JSON.stringify(shown)}`);
    check(shown.text === `${group} (1)` && shown.name === shown.text, `read whole: ${JSON.stringify(shown)}`);
    check(await page.evaluate(insideButton, ["#px-group .picker__cut-tail", "#px-group"]), "its tail wholly in view");

    await page.goto(`${base}/?mock=many&count=300&groups=long#/settings`);
    const button = page.locator("#set-rotate-group");
    // Once the groups are read.
    await page.locator("#set-rotate-group-marked [role=option][aria-setsize='301']").waitFor();
    await button.focus();
    await page.keyboard.press("Alt+ArrowDown");
    await page.locator("#set-rotate-group-list [role=option]").first().waitFor();
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.locator("#set-rotate-group-list").waitFor({ state: "detached" });
    await page.waitForFunction(() => document.querySelector("#set-rotate-group .picker__cut-tail"));
    shown = await page.evaluate(closedShows, "#set-rotate-group");
    check(shown.tail === "00299 (1)" && shown.headCut && shown.name.length === 132, `the rotation group shows ${JSON.stringify(shown)}`);
    check(await page.evaluate(insideButton, ["#set-rotate-group .picker__cut-tail", "#set-rotate-group"]), "its tail wholly in view");
  });

  // In a right-to-left page a name in Latin letters still reads head first: its tail stays at its right.
  await run("closed-group-tail-rtl", { viewport: SMALL }, async (page) => {
    await page.goto(`${base}/?mock=many&count=300&groups=long&lang=ar#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.locator("#px-group").click();
    await page.locator("#px-group-list [role=option]").first().waitFor();
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.locator("#px-group .picker__cut-tail").waitFor();
    const parts = await page.evaluate(() => {
      const head = document.querySelector("#px-group .picker__cut-head").getBoundingClientRect();
      const tail = document.querySelector("#px-group .picker__cut-tail").getBoundingClientRect();
      return { headRight: head.right, tailLeft: tail.left };
    });
    check(parts.tailLeft >= parts.headRight - 1, `the tail after the head: ${JSON.stringify(parts)}`);
    check(await page.evaluate(insideButton, ["#px-group .picker__cut-tail", "#px-group"]), "its tail wholly in view");
  });

  // The rotation group's list opened down to the window's foot, where the toast of the save just made stands.
  await run("open-list-over-toasts", { viewport: SMALL }, async (page) => {
    await page.goto(`${base}/?mock=many&count=300&groups=long#/settings`);
    await page.locator("#set-rotate-group-marked [role=option][aria-setsize='301']").waitFor();
    await page.locator("#set-rotate-on").focus();
    await page.keyboard.press("Space");
    await page.locator(".toast").first().waitFor();
    await page.evaluate(() => {
      const main = document.querySelector("main");
      main.scrollTop += document.querySelector("#set-rotate-group").getBoundingClientRect().top - 150;
    });
    await page.locator("#set-rotate-group").focus();
    await page.keyboard.press("Alt+ArrowDown");
    await page.locator("#set-rotate-group-list [role=option]").first().waitFor();
    const found = await page.evaluate(() => {
      const toast = document.querySelector(".toast").getBoundingClientRect();
      const list = document.querySelector("#set-rotate-group-list").getBoundingClientRect();
      const covered = [...document.querySelectorAll("#set-rotate-group-list .picker__rows [role=option]")].filter((o) => {
        const e = o.getBoundingClientRect();
        const hit = document.elementFromPoint(Math.min(e.right, toast.right) - 20, (e.top + e.bottom) / 2);
        return !o.contains(hit);
      });
      return { overlap: list.bottom > toast.top && list.right > toast.left, covered: covered.map((o) => o.id) };
    });
    check(found.overlap, "the list reaches where the toast stands");
    check(found.covered.length === 0, `entries under the toast: ${found.covered}`);
  });

  await run("open-list-closes-out-of-view", { viewport: SMALL }, async (page) => {
    await page.goto(`${base}/?mock=many&count=300#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    const button = page.locator("#px-group");
    await button.click();
    await page.locator("#px-group-list [role=option]").first().waitFor();
    // The wheel over the table, away from the list, scrolls the drop-down out of view: the list closes.
    const table = await page.locator(".ptable").boundingBox();
    await page.mouse.move(table.x + 40, SMALL.height - 40);
    await page.mouse.wheel(0, 1500);
    await page.locator("#px-group-list").waitFor({ state: "detached" });
    check((await button.getAttribute("aria-expanded")) === "false", "closed");
    check(await button.evaluate((e) => e === document.activeElement), "focus stays on the drop-down");
    // Return on it now chooses nothing out of sight: it opens the list again, the drop-down brought into view.
    await page.keyboard.press("Enter");
    await page.locator("#px-group-list [role=option]").first().waitFor();
    const seen = await page.evaluate(whollyInMain, "#px-group");
    check(seen, "the drop-down in view again");
    check((await page.evaluate(() => document.querySelector("#px-group").value)) === "", "nothing chosen");
    await page.keyboard.press("Escape");

    // Import's group field the same: Down opens its list again with the field in view.
    await page.goto(`${base}/?mock=many&count=300#/import`);
    const field = page.locator("#imp-group");
    await field.click();
    await page.locator("#imp-group-list [role=option]").first().waitFor();
    await page.mouse.move(300, 120);
    await page.mouse.wheel(0, -1500);
    const leaves = !(await page.evaluate(whollyInMain, "#imp-group"));
    if (leaves) {
      await page.locator("#imp-group-list").waitFor({ state: "detached" });
      await page.keyboard.press("ArrowDown");
      await page.locator("#imp-group-list [role=option]").first().waitFor();
    }
    const fieldSeen = await page.evaluate(whollyInMain, "#imp-group");
    check(fieldSeen, "the field in view with its list");
  });

  // The bulk edit's group list opened while the dialog still grows in, held at the first frame of its animation
  // (drawn smaller): once the dialog has grown, the list stands wholly inside the dialog's body.
  await run("list-opened-as-dialog-grows", { viewport: SMALL }, async (page) => {
    await page.addInitScript(() => {
      const show = HTMLDialogElement.prototype.showModal;
      HTMLDialogElement.prototype.showModal = function () {
        show.call(this);
        window.__growing = this.getAnimations();
        for (const a of window.__growing) {
          a.pause();
          a.currentTime = 0;
        }
      };
    });
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    // A row chosen (the head's box is hidden on small screens).
    await page.locator(".ptable tbody input[type=checkbox]").first().check();
    await page.getByRole("button", { name: "Sửa đã chọn" }).click();
    const dialog = page.locator("dialog[open]");
    // Clicked by script: the dialog held in its animation is no target the pointer's checks wait for.
    await dialog.locator("#bulk-groupOn").evaluate((e) => e.click());
    await dialog.locator("#bulk-group:not([disabled])").evaluate((e) => e.click());
    await page.locator("#bulk-group-list [role=option]").first().waitFor();
    const growing = await page.evaluate(() => {
      const d = document.querySelector("dialog[open]");
      return window.__growing?.length > 0 && d.getBoundingClientRect().width < d.offsetWidth - 1;
    });
    check(growing, "the list opened while the dialog is drawn smaller");
    await page.evaluate(() => window.__growing.forEach((a) => a.finish()));
    const past = await page.evaluate(listPastBody, "bulk-group-list");
    check(past === null, `once the dialog has grown: ${past}`);
  });

  await run("dialog-body-scrolls-alone", { viewport: SMALL }, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.getByRole("button", { name: "Thêm proxy" }).first().click();
    const dialog = page.locator("dialog[open]");
    await dialog.locator("#pf-name").waitFor();
    await page.waitForTimeout(300);
    const before = await page.evaluate(() => document.querySelector("dialog[open] .dialog__title").getBoundingClientRect().top);
    const body = await dialog.locator(".dialog__body").boundingBox();
    await page.mouse.move(body.x + body.width / 2, body.y + body.height / 2);
    for (let i = 0; i < 6; i++) await page.mouse.wheel(0, 800);
    await page.waitForTimeout(300);
    const after = await page.evaluate(() => {
      const d = document.querySelector("dialog[open]");
      const box = d.getBoundingClientRect();
      const footer = d.querySelector(".dialog__footer").getBoundingClientRect();
      const b = d.querySelector(".dialog__body");
      return {
        title: d.querySelector(".dialog__title").getBoundingClientRect().top,
        dialogScrolled: d.scrollTop,
        dialogOverflows: d.scrollHeight - d.clientHeight,
        bodyScrolled: b.scrollTop,
        footerInside: footer.top >= box.top && footer.bottom <= box.bottom,
        blankUnderFooter: box.bottom - footer.bottom,
      };
    });
    check(after.bodyScrolled > 0, `the body scrolled: ${JSON.stringify(after)}`);
    check(after.dialogScrolled === 0 && after.dialogOverflows <= 0 && after.title === before, `the title stays: ${JSON.stringify(after)}`);
    check(after.footerInside && after.blankUnderFooter <= 23, `the buttons stay at its foot: ${JSON.stringify(after)}`);
  });
}
