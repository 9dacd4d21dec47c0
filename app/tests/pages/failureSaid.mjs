// A failure where it happens, once: with the store held by another program (the simulation fails each writing
// command's first try with the back end's text), each action used by the keys alone shows its error in its own
// dialog or card as an alert, keeps focus on the control pressed, raises no toast and no announcer line; the second
// try succeeds, and its result is said once with nothing after it that contradicts it.
import { recordSaid } from "./resultSaid.mjs";

const LOCKED = "lỗi cơ sở dữ liệu: kho dữ liệu đang bị một chương trình khác giữ; hãy đóng chương trình đó rồi thử lại";
const said = (page) => page.evaluate(() => window.__said);

/** Records the text of every alert put into the page: each is said as it appears. */
function recordAlerts() {
  window.__alerts = [];
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes)
        if (node.nodeType === 1 && node.matches("[role=alert]")) window.__alerts.push(node.textContent);
  }).observe(document, { childList: true, subtree: true });
}

export async function failureSaidTests({ run, check, base }) {
  const dialog = (page) => page.locator("dialog[open]");
  const row = (page) => page.locator(".ptable tbody tr").first();
  /** Focus on the control, then Return: as a keyboard user presses it. */
  const press = async (control) => {
    await control.focus();
    await control.press("Enter");
  };
  const confirmIn = (name) => (page) => dialog(page).getByRole("button", { name, exact: true });

  // where: the part holding the action's alert; control: the control pressed, twice; after: what the success says
  // (said: the start of a line said once; focused: a result that takes focus).
  const cases = [
    {
      name: "delete", route: "proxies", where: dialog, control: confirmIn("Xoá 1 proxy"), said: "Đã xoá 1 proxy.", named: "Không xoá được",
      open: (page) => row(page).getByRole("button", { name: /^Xoá / }).click(),
    },
    {
      name: "dead", route: "proxies", where: dialog, control: confirmIn("Xoá 2 proxy"), said: "Đã xoá 2 proxy.", named: "Không xoá được",
      open: (page) => page.getByRole("button", { name: "Xoá proxy chết" }).click(),
    },
    {
      name: "all", route: "proxies", where: dialog, control: (page) => dialog(page).getByRole("button", { name: /^Xoá \d+ proxy$/ }), said: "Đã xoá ", named: "Không xoá được",
      open: async (page) => {
        await page.getByRole("checkbox", { name: "Chọn tất cả proxy trong trang này" }).check();
        await page.getByRole("button", { name: "Xoá đã chọn" }).click();
      },
    },
    {
      name: "bulk", route: "proxies", where: dialog, control: confirmIn("Áp dụng"), said: "Đã sửa 2 proxy.",
      open: async (page) => {
        await page.locator(".ptable tbody tr input[type=checkbox]").nth(0).check();
        await page.locator(".ptable tbody tr input[type=checkbox]").nth(1).check();
        await page.getByRole("button", { name: "Sửa đã chọn" }).click();
        await dialog(page).locator("#bulk-groupOn").check();
        await dialog(page).locator("#bulk-group").fill("Lô giữ");
      },
    },
    {
      // A small window, where the alert is drawn below the end of the dialog's visible body.
      name: "add", route: "proxies", where: dialog, control: confirmIn("Thêm proxy"), said: "Đã thêm proxy Thử khoá.",
      viewport: { width: 1024, height: 600 },
      open: async (page) => {
        await page.getByRole("button", { name: "Thêm proxy" }).first().click();
        await dialog(page).locator("#pf-server").fill("203.0.113.9");
        await dialog(page).locator("#pf-port").fill("3128");
        await dialog(page).locator("#pf-name").fill("Thử khoá");
      },
    },
    {
      name: "edit", route: "proxies", where: dialog, control: confirmIn("Lưu"), said: "Đã lưu thay đổi.",
      open: async (page) => {
        await row(page).getByRole("button", { name: /^Sửa / }).click();
        await dialog(page).locator("#pf-note").fill("Ghi chú khi kho bị giữ");
      },
    },
    {
      name: "import", route: "import", where: (page) => page.locator(".import-grid"), focused: ".import-result",
      control: (page) => page.locator(".import-actions button[type=submit]"),
      open: (page) => page.locator("#imp-text").fill("203.0.113.70:1080"),
    },
    {
      name: "export", route: "settings", where: (page) => page.locator("form", { has: page.locator("#backup-export") }),
      control: (page) => page.getByRole("button", { name: "Xuất tệp…" }), said: "Đã lưu zevrin-kavrel-",
      open: async (page) => {
        const fields = page.locator("form", { has: page.locator("#backup-export") }).locator("input[type=password]");
        await fields.nth(0).fill("bí mật");
        await fields.nth(1).fill("bí mật");
      },
    },
    {
      name: "restore", route: "settings", where: (page) => page.locator("form", { has: page.locator("#backup-restore") }),
      control: (page) => page.getByRole("button", { name: "Khôi phục", exact: true }), focused: ".restore-result",
      named: "Không khôi phục được",
      // Not silent while it waits for the store: a line says that it waits before the failure comes.
      waiting: "Đang chờ: một chương trình khác đang giữ dữ liệu của app…",
      open: async (page) => {
        await press(page.getByRole("button", { name: "Chọn tệp sao lưu…" }));
        await page.getByLabel("Mật khẩu của tệp sao lưu").fill("7305");
      },
    },
  ];

  for (const c of cases) {
    await run(`failure-said-${c.name}`, c.viewport ? { viewport: c.viewport } : {}, async (page) => {
      await page.addInitScript(recordSaid);
      await page.goto(`${base}/?store=locked#/${c.route}`);
      if (c.route === "proxies") await row(page).waitFor();
      await c.open(page);
      const control = c.control(page);
      await press(control);
      if (c.waiting) {
        await c.where(page).locator(".progress__text", { hasText: c.waiting }).waitFor();
        await page.waitForFunction((w) => window.__said.some((l) => l.text === w), c.waiting);
      }

      // The first try: its error in the part where it was started, the control still focused and usable.
      const alert = c.where(page).locator("[role=alert]", { hasText: LOCKED });
      await alert.waitFor();
      // The action that failed named above the back end's own words.
      if (c.named) check((await alert.innerText()).startsWith(`${c.named} ${LOCKED}`), `the failure names its action: ${await alert.innerText()}`);
      await page.waitForFunction(() => !document.querySelector("[aria-busy=true]"));
      check(await control.evaluate((el) => el === document.activeElement), `focus left the control: ${await page.evaluate(() =>
        document.activeElement?.outerHTML.slice(0, 80))}`);
      check((await page.locator("[role=alert]", { hasText: LOCKED }).count()) === 1, "the error shown more than once");
      check((await page.locator(".toast").count()) === 0, `a toast besides: ${await page.locator(".toast").allInnerTexts()}`);
      if (c.where === dialog) check((await dialog(page).count()) === 1, "the dialog closed");
      // Wholly in view: inside the window and inside the box that scrolls it (the dialog's body, the page).
      const seen = await alert.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const box = el.closest(".dialog__body, .main")?.getBoundingClientRect() ?? { top: 0, bottom: innerHeight };
        return r.top >= Math.max(0, box.top) - 1 && r.bottom <= Math.min(innerHeight, box.bottom) + 1
          ? "" : `alert ${r.top}–${r.bottom}, box ${box.top}–${box.bottom}, window ${innerHeight}`;
      });
      check(seen === "", `the error out of view: ${seen}`);

      // The second try succeeds: said once (or read as focus comes to its result), and the error never.
      await press(control);
      if (c.said) await page.waitForFunction((w) => window.__said.some((l) => l.text.startsWith(w)), c.said);
      else await page.waitForFunction((s) => document.activeElement?.matches(s), c.focused);
      await page.waitForTimeout(800);
      const lines = await said(page);
      const result = lines.filter((l) => c.said && l.text.startsWith(c.said));
      check(!c.said || result.length === 1, `the result said ${result.length} times: ${JSON.stringify(lines)}`);
      const stale = lines.filter((l) => l.text.includes(LOCKED));
      check(stale.length === 0, `the first try's error said: ${JSON.stringify(lines)}`);
      check((await alert.count()) === 0, "the error still shown after the success");
      // A long work's progress line is said as it appears and at its end ("Đang …"); nothing else besides.
      const besides = lines.filter((l) => !l.text.startsWith("Đang "));
      if (c.focused) check(besides.length === 0, `said besides the result taking focus: ${JSON.stringify(lines)}`);
    });
  }

  // A check made before anything is sent, failing the same way twice: each try a new alert, so each is heard, and
  // focus stays on the control pressed.
  const settingsForm = (page, heading) => page.locator("form", { has: page.locator(heading) });
  const checks = [
    {
      name: "lock", text: "Hai lần nhập mật khẩu không khớp.", control: (page) => page.getByRole("button", { name: "Đặt khoá" }),
      open: async (page) => {
        const fields = page.locator("[aria-labelledby=set-lock] > .set-form input[type=password]");
        await fields.nth(0).fill("mat-khau-1");
        await fields.nth(1).fill("mat-khau-2");
      },
    },
    {
      name: "export", text: "Không xuất được Hai lần nhập mật khẩu sao lưu không khớp.", control: (page) => page.getByRole("button", { name: "Xuất tệp…" }),
      open: async (page) => {
        const fields = settingsForm(page, "#backup-export").locator("input[type=password]");
        await fields.nth(0).fill("bí mật");
        await fields.nth(1).fill("bí mật khác");
      },
    },
    {
      name: "restore", text: "Không khôi phục được Nhập mật khẩu của tệp sao lưu.", control: (page) => page.getByRole("button", { name: "Khôi phục", exact: true }),
      open: (page) => press(page.getByRole("button", { name: "Chọn tệp sao lưu…" })),
    },
  ];
  for (const c of checks) {
    await run(`failure-said-again-${c.name}`, {}, async (page) => {
      await page.addInitScript(recordAlerts);
      await page.goto(`${base}/#/settings`);
      await page.getByRole("button", { name: "Xuất tệp…" }).waitFor();
      await c.open(page);
      const control = c.control(page);
      for (const times of [1, 2]) {
        await press(control);
        await page.waitForFunction((n) => window.__alerts.length >= n, times);
        check(await control.evaluate((el) => el === document.activeElement), `focus left the control after try ${times}`);
      }
      await page.waitForTimeout(300);
      const alerts = await page.evaluate(() => window.__alerts);
      check(JSON.stringify(alerts) === JSON.stringify([c.text, c.text]), `alerts: ${JSON.stringify(alerts)}`);
      check((await page.locator("[role=alert]").count()) === 1, "more than one alert shown");
    });
  }

  // A setting whose save fails (the data folder read-only): its failure in the card of the control changed, worded for
  // the user, the control back to what is saved, no toast; the next change saves and takes the failure away, so
  // nothing stale stands beside "Đã lưu cài đặt.".
  await run("failure-said-setting", { viewport: { width: 1024, height: 600 } }, async (page) => {
    await page.addInitScript(recordSaid);
    await page.goto(`${base}/?data=readonly#/settings`);
    const control = page.locator("#set-rotate-dead");
    await control.waitFor();
    const before = await control.isChecked();
    await control.focus();
    await page.keyboard.press("Space");
    const card = page.locator("section.card", { has: control });
    const alert = card.locator("[role=alert]");
    await alert.waitFor();
    const text = await alert.innerText();
    check(text.includes("ổ đĩa chỉ cho phép đọc") && !/os error|\(\d+\)/.test(text), `the failure's words: ${text}`);
    await page.waitForFunction(() => !document.querySelector("[aria-labelledby=set-conn] .spinner"));
    check((await control.isChecked()) === before, "the switch shows what is not saved");
    check((await page.locator(".toast").count()) === 0, `a toast besides: ${await page.locator(".toast").allInnerTexts()}`);
    check(await control.evaluate((el) => el === document.activeElement), "focus left the switch");
    const seen = await alert.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const main = document.querySelector(".main").getBoundingClientRect();
      return r.top >= Math.max(0, main.top) - 1 && r.bottom <= Math.min(innerHeight, main.bottom) + 1;
    });
    check(seen, "the failure out of view");

    await page.keyboard.press("Space");
    await page.locator(".toast", { hasText: "Đã lưu cài đặt." }).waitFor();
    check((await control.isChecked()) === !before, "the switch shows the saved value");
    check((await page.locator("[role=alert]").count()) === 0, "the failure still shown beside the success");
    const lines = await said(page);
    check(lines.filter((l) => l.text.includes("chỉ cho phép đọc")).length === 0, `the failure said as a line: ${JSON.stringify(lines)}`);
  });
}
