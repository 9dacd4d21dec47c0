// Focus where the person works, by the keyboard alone, and names set on new elements (a screen reader keeps the
// name of an element it has met; WebKitGTK tells of no name changed in place): the page's heading at start; a new
// main area for each page; a new row element where a row comes to show another proxy or name, focus going back to
// the control at its place; a new power button for each state, focus following it and never on the page's body; a
// picked backup's preview taking focus; the export button keeping it through the plain file's dialog.

/** Records, every frame from now on, whether focus stood on the page's body. */
function watchFocus() {
  window.__onBody = 0;
  const look = () => {
    if (document.activeElement === document.body || document.activeElement === null) window.__onBody += 1;
    requestAnimationFrame(look);
  };
  look();
}

const activeIs = (page, selector) => page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector);

export async function focusKeptTests({ run, check, base }) {
  await run("focus-start-heading", {}, async (page) => {
    for (const [route, heading] of [["", "Trang chính"], ["proxies", "Danh sách proxy"], ["settings", "Cài đặt"]]) {
      await page.goto(`${base}/#/${route}`);
      await page.waitForFunction(() => document.activeElement?.matches("#main .page__title"));
      check((await page.evaluate(() => document.activeElement.textContent)) === heading, `at start on #/${route}`);
    }
  });

  await run("focus-main-new-each-page", {}, async (page) => {
    await page.goto(`${base}/#/`);
    await page.locator(".page--home").waitFor();
    await page.evaluate(() => (window.__main = document.querySelector("main")));
    await page.getByRole("link", { name: "Danh sách proxy" }).press("Enter");
    await page.locator(".ptable").waitFor();
    const main = await page.evaluate(() => {
      const now = document.querySelector("main");
      return { fresh: now !== window.__main, name: now.getAttribute("aria-label"), focus: document.activeElement.textContent };
    });
    check(main.fresh && main.name === "Danh sách proxy" && main.focus === "Danh sách proxy", JSON.stringify(main));
  });

  const firstRow = (page) => page.locator(".ptable tbody tr").first();
  await run("focus-row-renamed-and-deleted", {}, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await firstRow(page).waitFor();
    const keep = () => page.evaluate(() => (window.__row = document.querySelector(".ptable tbody tr")));
    const rowNow = () =>
      page.evaluate(() => {
        const row = document.querySelector(".ptable tbody tr");
        return { fresh: row !== window.__row, name: document.getElementById(row.getAttribute("aria-labelledby")).textContent,
          focus: document.activeElement.getAttribute("aria-label") };
      });
    // Renamed: a new row under the new name; focus back on its edit button.
    await keep();
    await firstRow(page).getByRole("button", { name: /^Sửa / }).press("Enter");
    const dialog = page.locator("dialog[open]");
    await dialog.locator("#pf-name").fill("Tên mới sau khi sửa");
    await dialog.getByRole("button", { name: "Lưu", exact: true }).press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.querySelector(".ptable tbody tr").textContent.includes("Tên mới sau khi sửa"));
    let now = await rowNow();
    check(now.fresh && now.name === "Tên mới sau khi sửa" && now.focus === "Sửa Tên mới sau khi sửa", `renamed: ${JSON.stringify(now)}`);

    // Deleted: the next proxy in a new row at that place; focus on its delete button.
    const next = await page.locator(".ptable tbody tr").nth(1).evaluate((r) => document.getElementById(r.getAttribute("aria-labelledby")).textContent);
    await keep();
    await firstRow(page).getByRole("button", { name: /^Xoá / }).press("Enter");
    await dialog.getByRole("button", { name: "Xoá 1 proxy" }).press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction((n) => document.activeElement?.getAttribute("aria-label") === `Xoá ${n}`, next);
    now = await rowNow();
    check(now.fresh && now.name === next, `deleted: ${JSON.stringify(now)}`);
  });

  await run("focus-power-follows-state", {}, async (page) => {
    await page.goto(`${base}/#/`);
    const power = page.locator(".power:not([disabled])");
    await power.waitFor();
    await power.focus();
    await page.evaluate(watchFocus);
    await page.evaluate(() => (window.__power = document.querySelector(".power")));
    await page.keyboard.press("Enter");
    // Connecting, then connected: each state a new button holding focus under its name.
    for (const name of ["Huỷ", "Ngắt kết nối"]) {
      await page.waitForFunction((n) => document.activeElement?.matches(".power") && document.activeElement.textContent === n, name);
      const fresh = await page.evaluate(() => document.activeElement !== window.__power && !document.activeElement.disabled);
      check(fresh, `"${name}" on the old element or disabled`);
      await page.evaluate(() => (window.__power = document.activeElement));
    }
    check((await page.evaluate(() => window.__onBody)) === 0, "focus fell to the page's body");
  });

  await run("focus-backup-preview", {}, async (page) => {
    await page.goto(`${base}/#/settings/set-backup`);
    await page.getByRole("button", { name: "Chọn tệp sao lưu…" }).press("Enter");
    await page.waitForFunction(() => document.activeElement?.matches(".backup-file"));
    const name = await page.evaluate(() =>
      document.activeElement.getAttribute("aria-labelledby").split(" ").map((id) => document.getElementById(id).textContent).join(" "));
    check(name.startsWith("zevrin-kavrel-") && name.includes("Có mật khẩu"), `the preview named: ${name}`);
    check(await activeIs(page, "[role=group][tabindex='-1']"), "the preview is a named group");
  });

  await run("focus-plain-export-back-on-export", {}, async (page) => {
    await page.goto(`${base}/#/settings/set-backup`);
    const exportButton = page.getByRole("button", { name: "Xuất tệp…" });
    await exportButton.focus();
    await page.evaluate(watchFocus);
    await exportButton.press("Enter");
    await page.getByRole("button", { name: "Vẫn lưu không mật khẩu" }).press("Enter");
    await page.waitForFunction(() => !document.querySelector("dialog[open]"));
    check(await activeIs(page, "button[type=submit]"), `focus on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
    check((await page.evaluate(() => window.__onBody)) === 0, "focus fell to the page's body");
  });
}
