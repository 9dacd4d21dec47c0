// Focus and what is said, by the keyboard alone: focus never falls to the page's body where an action takes its
// control away (setting the lock, each password tried, unlocking, Home's mode switch, an import), and each change is
// said once: the import's report as one line with its table outside any live region, a toast by the announcer
// alone, a setting's new value shown at once and put back, with its error said, when the save fails. The paged list
// gives each row its place in the whole filtered list and names it by the proxy's name once.

import { fakeHostScript } from "./fakeHost.mjs";

/** Records, every frame from now on, whether focus stood on the page's body. */
function watchFocus() {
  window.__onBody = [];
  const look = () => {
    if (document.activeElement === document.body || document.activeElement === null) window.__onBody.push(performance.now());
    window.__watch = requestAnimationFrame(look);
  };
  look();
}

const onBody = (page) => page.evaluate(() => window.__onBody.length);

/** The lines said, polite and urgent. */
const lines = (page) =>
  page.evaluate(() => [...document.querySelectorAll("[data-announce] p")].map((p) => p.textContent));

/** What has focus: tag, id, classes and its text. */
const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return { tag: a.tagName, id: a.id, cls: a.className, text: a.textContent.trim().slice(0, 80) };
  });

export async function focusSaidTests({ run, check, base }) {
  const said = (page, words) =>
    page.waitForFunction((w) => [...document.querySelectorAll("[data-announce] p")].some((p) => p.textContent === w), words);

  await run("heard-lock-by-return", {}, async (page) => {
    await page.goto(`${base}/#/settings`);
    const fields = page.locator("[aria-labelledby=set-lock] > .set-form input[type=password]");
    await fields.first().waitFor();
    // Set the lock: Return in the second field.
    await fields.nth(0).fill("mat-khau-1");
    await fields.nth(1).fill("mat-khau-1");
    await page.evaluate(watchFocus);
    await fields.nth(1).press("Enter");
    const lockNow = page.getByRole("button", { name: "Khoá ngay" });
    await lockNow.waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent?.includes("Khoá ngay"));
    check((await onBody(page)) === 0, "focus fell to the page while the lock was set");
    await page.locator("[aria-labelledby=set-lock] > .set-form").waitFor({ state: "detached" });

    // Lock at once by Return: the password field takes focus.
    await page.keyboard.press("Enter");
    const field = page.locator("#lock-password");
    await field.waitFor();
    await page.waitForFunction(() => document.activeElement?.id === "lock-password");
    await page.evaluate(watchFocus);
    // Each wrong password keeps focus in the field, where a second Return tries again; each line is said.
    for (const left of [4, 3]) {
      await page.keyboard.type("sai-roi");
      await page.keyboard.press("Enter");
      const line = `Sai mật khẩu. Còn ${left} lần thử trước khi phải chờ.`;
      await page.locator(".form-alert", { hasText: line }).waitFor();
      await said(page, line);
      check((await field.inputValue()) === "", "the field is cleared");
      await page.waitForFunction(() => document.activeElement?.id === "lock-password" && !document.activeElement.readOnly);
    }
    check((await lines(page)).filter((l) => l.startsWith("Sai mật khẩu. Còn 4")).length === 1, "a wrong try said once");
    // The right one: the page's heading takes focus, the page named.
    await page.keyboard.type("mat-khau-1");
    await page.keyboard.press("Enter");
    await page.locator(".app").waitFor();
    await page.waitForFunction(() => document.activeElement?.classList.contains("page__title"));
    check((await focused(page)).text === "Cài đặt", `focus after unlocking: ${JSON.stringify(await focused(page))}`);
    check((await onBody(page)) === 0, "focus fell to the page while unlocking");
  });

  await run("heard-lock-empty", {}, async (page) => {
    // A failed check (the empty password) keeps focus in the field too.
    await page.goto(`${base}/?lock=on`);
    await page.waitForFunction(() => document.activeElement?.id === "lock-password");
    await page.keyboard.press("Enter");
    await page.locator(".form-alert", { hasText: "Nhập mật khẩu." }).waitFor();
    check((await focused(page)).id === "lock-password", "focus stays in the field");
  });

  await run("heard-home-switch-by-return", {}, async (page) => {
    await page.goto(`${base}/?mock=noservice#/`);
    const button = page.locator(".banner--warn button");
    await page.locator(".power:not([disabled])").waitFor();
    await button.focus();
    await page.evaluate(watchFocus);
    await page.keyboard.press("Enter");
    await page.locator(".banner--warn").waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.classList.contains("power"));
    check((await onBody(page)) === 0, "focus fell to the page while the mode was switched");
    await said(page, "Đã chuyển sang chế độ Proxy hệ thống.");
    // The toast is said by the announcer alone: its region is no live region and holds no status or alert.
    const region = await page.locator(".toasts").evaluate((el) => ({
      live: el.closest("[aria-live]") !== null,
      roles: [...el.querySelectorAll("[role]")].map((e) => e.getAttribute("role")),
    }));
    check(!region.live && !region.roles.some((r) => r === "status" || r === "alert" || r === "log"),
      `the toast region speaks too: ${JSON.stringify(region)}`);
    check((await lines(page)).filter((l) => l === "Đã chuyển sang chế độ Proxy hệ thống.").length === 1, "said once");
  });

  await run("heard-import-report", {}, async (page) => {
    await page.goto(`${base}/#/import`);
    const bad = Array.from({ length: 300 }, (_, i) => `khong-hop-le-${i}`);
    await page.locator("#imp-text").fill(["203.0.113.80:1080", ...bad, "203.0.113.81:8080"].join("\n"));
    const submit = page.getByRole("button", { name: "Nhập", exact: true });
    await submit.focus();
    await page.evaluate(watchFocus);
    await page.keyboard.press("Enter");
    // Focus goes to the report, named by its three figures: one line.
    const report = page.getByRole("region", { name: "Đã thêm 2 Trùng (bỏ qua) 0 Dòng lỗi 300" });
    await report.waitFor();
    await page.waitForFunction(() => document.activeElement?.classList.contains("import-result"));
    check((await onBody(page)) === 0, "focus fell to the page during the import");
    check((await page.locator(".err-table tbody tr").count()) === 200, "the table lists the first 200");
    // Nothing of the report is read out as it comes: no live region around it or in it.
    const live = await page.locator(".import-result").evaluate((el) => [
      ...[el, ...el.querySelectorAll("*")].filter((e) => e.matches("[aria-live], [role=status], [role=alert], [role=log]")),
      ...(el.parentElement.closest("[aria-live], [role=status], [role=alert], [role=log]") ? [el.parentElement] : []),
    ].length);
    check(live === 0, `live regions in or around the report: ${live}`);
    // The toast shows, but is not said on top of the report.
    await page.locator(".toast", { hasText: "Đã thêm 2 proxy." }).waitFor();
    check(!(await lines(page)).some((l) => l.includes("Đã thêm 2 proxy")), "the toast is said too");
  });

  // Settings against a stand-in host whose saves answer late, and fail while asked to.
  const slowSaves = () => {
    const host = window.webkit.messageHandlers.kavrel;
    const inner = host.postMessage.bind(host);
    window.__saves = 0;
    host.postMessage = (m) => {
      if (m.cmd !== "save_settings") return inner(m);
      window.__saves += 1;
      return new Promise((resolve, reject) =>
        setTimeout(() => (window.__saveFails ? reject(new Error("Không ghi được tệp cài đặt")) : resolve(m.args.settings)), 800),
      );
    };
  };

  await run("heard-settings-at-once", {}, async (page) => {
    await page.addInitScript(fakeHostScript);
    await page.addInitScript(slowSaves);
    await page.goto(`${base}/#/settings`);
    await page.locator("#set-lan:not([disabled])").waitFor();
    const controls = [
      // A switch, a radio of a segmented choice and a drop-down: each shows its new value before its save answers.
      { name: "switch", act: () => page.locator("#set-lan").press(" "), now: () => page.locator("#set-lan").isChecked(), want: false },
      {
        name: "radio", act: () => page.locator(".segmented__item", { hasText: "Cho phép" }).locator("input").check(),
        now: () => page.locator(".segmented__item", { hasText: "Cho phép" }).locator("input").isChecked(), want: true,
      },
      { name: "drop-down", act: () => page.locator("#set-dns").selectOption("quad9"), now: () => page.locator("#set-dns").inputValue(), want: "quad9" },
    ];
    for (const c of controls) {
      const saves = await page.evaluate(() => window.__saves);
      await c.act();
      check((await c.now()) === c.want, `${c.name} shows its new value at once`);
      check((await page.evaluate(() => window.__saves)) === saves + 1, `${c.name} is saving`);
      await page.waitForFunction(() => !document.querySelector(".card__head .spinner"));
      check((await c.now()) === c.want, `${c.name} keeps its new value once saved`);
    }
    await said(page, "Đã lưu cài đặt.");
    // A failed save: the new value shows while it runs, then the saved one again, and the error is said where the
    // change was made, as an alert in the switch's row (not by the page's announcer).
    await page.evaluate(() => (window.__saveFails = true));
    await page.locator("#set-autoconnect").focus();
    await page.keyboard.press(" ");
    check(await page.locator("#set-autoconnect").isChecked(), "the switch shows its new value at once");
    await page.waitForFunction(() =>
      document.querySelector("#set-autoconnect").closest(".set-row").querySelector("[role=alert]")?.textContent
        .includes("Không ghi được tệp cài đặt"));
    check(!(await page.evaluate(() => [...document.querySelectorAll("[data-announce] p")]
      .some((p) => p.textContent.includes("Không ghi được tệp cài đặt")))), "the error said by the page's announcer too");
    await page.waitForFunction(() => !document.querySelector("#set-autoconnect").checked);
    check((await focused(page)).id === "set-autoconnect", "the switch keeps focus");
  });

  await run("heard-list-paged-rows", {}, async (page) => {
    await page.addInitScript(() => localStorage.setItem("kavrel.page-size", "10"));
    await page.goto(`${base}/#/proxies`);
    const rows = page.locator(".ptable tbody tr");
    await rows.first().waitFor();
    const table = page.locator(".ptable");
    const total = Number((await page.locator(".actions-bar__count").innerText()).split(" ")[0]);
    check(total > 10, `more rows than a page: ${total}`);
    check((await table.getAttribute("aria-rowcount")) === String(total + 1), "the row count of the whole list, head included");
    const indexes = () => rows.evaluateAll((trs) => trs.map((tr) => Number(tr.getAttribute("aria-rowindex"))));
    check(JSON.stringify(await indexes(page)) === JSON.stringify([2, 3, 4, 5, 6, 7, 8, 9, 10, 11]), `page 1: ${await indexes(page)}`);
    await page.getByRole("button", { name: "Trang sau" }).click();
    await page.waitForFunction(() => document.querySelector(".ptable tbody tr")?.getAttribute("aria-rowindex") === "12");
    const second = await indexes(page);
    check(second.length === total - 10 && second.at(-1) === total + 1, `page 2: ${second}`);
    // End on the page's rows says where it is: the last row of the whole list.
    await page.locator(".ptable tbody tr[tabindex='0']").focus();
    await page.keyboard.press("End");
    await page.waitForFunction((n) => document.activeElement.getAttribute("aria-rowindex") === String(n + 1), total);
    // A row is named by its proxy's name once; its controls by their own names.
    const name = await page.locator(".ptable tbody tr").first().locator(".cell-name span").first().innerText();
    await page.getByRole("row", { name, exact: true }).waitFor();
    const row = page.getByRole("row", { name, exact: true });
    await row.getByRole("checkbox", { name: `Chọn ${name}`, exact: true }).waitFor();
    await row.getByRole("button", { name: `Sửa ${name}`, exact: true }).waitFor();
    // A filter: the count and the indexes follow the filtered list.
    await page.locator("#px-search").fill(name);
    await page.waitForFunction(() => document.querySelector(".ptable")?.getAttribute("aria-rowcount") === "2");
    check(JSON.stringify(await indexes(page)) === "[2]", `filtered: ${await indexes(page)}`);
  });
}
