// What an action did, said once and where a reader hears it: a dialog's result through the announcer after the
// dialog has closed (a modal dialog makes the announcer inert), the count of the user's own search, filter or page
// turn once its rows are shown, a settings save once, an alert dialog's question as its description and not as a
// live region, a drop-down's value once. Alt+Down opens a drop-down inside kavrel, where WebKitGTK would change its
// value.
import { fakeHostScript } from "./fakeHost.mjs";
import { chooseGroup } from "./groupPick.mjs";

/** Records every line the announcer says: its text, whether urgent, and whether a modal dialog was open then. */
export function recordSaid() {
  window.__said = [];
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes) {
        const region = node.parentElement?.closest("[data-announce]");
        if (node.nodeName !== "P" || !region) continue;
        window.__said.push({ text: node.textContent, urgent: region.dataset.announce === "urgent",
          inDialog: document.querySelector("dialog[open]") !== null });
      }
  }).observe(document, { childList: true, subtree: true });
}

const said = (page) => page.evaluate(() => window.__said);

/** Waits for text to be said, then a while longer for a repeat; returns how often it was said, and the lines. */
async function saidOf(page, text) {
  await page.waitForFunction((w) => window.__said.some((l) => l.text === w), text);
  await page.waitForTimeout(600);
  const lines = await said(page);
  return { times: lines.filter((l) => l.text === text).length, lines };
}

export async function resultSaidTests({ run, check, base }) {
  const listed = async (page, query = "") => {
    await page.addInitScript(recordSaid);
    await page.goto(`${base}/${query}#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
  };
  const dialog = (page) => page.locator("dialog[open]");

  // Each of the list's dialogs: what its action did is said once, after it has closed, never while it is open.
  const cases = [
    {
      name: "delete", line: "Đã xoá 1 proxy.",
      act: async (page) => {
        await page.locator(".ptable tbody tr").first().getByRole("button", { name: /^Xoá / }).click();
        await dialog(page).getByRole("button", { name: "Xoá 1 proxy" }).click();
      },
    },
    {
      name: "all", line: "Đã xoá 3.000 proxy.", query: "?mock=many",
      act: async (page) => {
        await page.locator("#px-page-size").selectOption("all");
        await page.locator(".pager").waitFor({ state: "detached" });
        await page.getByRole("checkbox", { name: "Chọn tất cả proxy trong trang này" }).check();
        await page.getByRole("button", { name: "Xoá đã chọn" }).click();
        await dialog(page).getByRole("button", { name: "Xoá 3.000 proxy" }).click();
      },
    },
    {
      name: "dead", line: "Đã xoá 2 proxy.",
      act: async (page) => {
        await page.getByRole("button", { name: "Xoá proxy chết" }).click();
        await dialog(page).getByRole("button", { name: "Xoá 2 proxy" }).click();
      },
    },
    {
      name: "bulk", line: "Đã sửa 2 proxy.",
      act: async (page) => {
        await chooseGroup(page, "Mỹ");
        await page.waitForFunction(() => document.querySelector(".actions-bar__count")?.textContent === "2 proxy");
        await page.getByRole("checkbox", { name: "Chọn tất cả proxy trong trang này" }).check();
        await page.getByRole("button", { name: "Sửa đã chọn" }).click();
        await dialog(page).locator("#bulk-groupOn").check();
        await dialog(page).locator("#bulk-group").fill("Lô mới");
        await dialog(page).getByRole("button", { name: "Áp dụng" }).click();
      },
    },
    {
      name: "add", line: "Đã thêm proxy Thử nghe.",
      act: async (page) => {
        await page.getByRole("button", { name: "Thêm proxy" }).first().click();
        await dialog(page).locator("#pf-server").fill("203.0.113.9");
        await dialog(page).locator("#pf-port").fill("3128");
        await dialog(page).locator("#pf-name").fill("Thử nghe");
        await dialog(page).getByRole("button", { name: "Thêm proxy" }).click();
      },
    },
    {
      name: "edit", line: "Đã lưu thay đổi.",
      act: async (page) => {
        await page.locator(".ptable tbody tr").first().getByRole("button", { name: /^Sửa / }).click();
        await dialog(page).locator("#pf-note").fill("Ghi chú mới");
        await dialog(page).getByRole("button", { name: "Lưu", exact: true }).click();
      },
    },
  ];
  for (const c of cases) {
    await run(`said-after-dialog-${c.name}`, {}, async (page) => {
      await listed(page, c.query);
      await c.act(page);
      await dialog(page).waitFor({ state: "detached" });
      const { times, lines } = await saidOf(page, c.line);
      check(times === 1, `"${c.line}" said ${times} times: ${JSON.stringify(lines)}`);
      const inDialog = lines.filter((l) => l.inDialog);
      check(inDialog.length === 0, `said while a dialog was open: ${JSON.stringify(inDialog)}`);
    });
  }

  await run("said-alert-question", {}, async (page) => {
    await listed(page);
    await page.locator(".ptable tbody tr").first().getByRole("button", { name: /^Xoá / }).click();
    const alert = dialog(page);
    await alert.waitFor();
    // Not a live region (WebKit would read each part out as it is added); its question is its description.
    check((await alert.getAttribute("role")) === "alertdialog", "an alert dialog");
    check((await alert.getAttribute("aria-live")) === "off", `aria-live ${await alert.getAttribute("aria-live")}`);
    const described = await alert.evaluate((el) => document.getElementById(el.getAttribute("aria-describedby"))?.textContent);
    check(described === "Sẽ xoá hẳn 1 proxy khỏi máy. Việc này không hoàn tác được.", `description: ${described}`);
    check((await said(page)).length === 0, `said as it opened: ${JSON.stringify(await said(page))}`);
  });

  // The count of the user's own search (once, after the typing pause), filter and page turn, by the announcer; the
  // count line is no live region of its own.
  await run("said-count", {}, async (page) => {
    await listed(page, "?mock=many");
    check((await page.locator(".actions-bar__count").getAttribute("aria-live")) === null, "the count line is no live region");
    const count = () => page.locator(".actions-bar__count").innerText();
    const steps = [
      { act: () => page.locator("#px-search").pressSequentially("10.0.1.2", { delay: 40 }), line: count },
      { act: () => page.locator("#px-search").fill(""), line: async () => "3.000 proxy" },
      { act: () => page.locator("#px-alive").selectOption("dead"), line: count },
      { act: () => page.locator("#px-search").fill("không-có-gì"), line: async () => "Không có proxy nào khớp bộ lọc" },
      { act: () => page.getByRole("button", { name: "Xoá bộ lọc" }).click(), line: async () => "3.000 proxy" },
      { act: () => page.getByRole("button", { name: "Trang sau" }).click(), line: () => page.locator(".pager__info").innerText() },
    ];
    let before = 0;
    for (const [i, step] of steps.entries()) {
      await step.act();
      // The next line, then a while for a second one: exactly one, the count now shown.
      await page.waitForFunction((n) => window.__said.length > n, before);
      await page.waitForTimeout(800);
      const now = (await said(page)).slice(before);
      const want = await step.line();
      check(now.length === 1 && now[0].text === want, `step ${i}: want "${want}" once, said ${JSON.stringify(now)}`);
      before += now.length;
    }
    // Picking a row says the count with the selection.
    await page.locator(".ptable tbody tr input").first().check();
    const { lines } = await saidOf(page, "3.000 proxy · đã chọn 1");
    check(lines.length === before + 1, `picking a row: ${JSON.stringify(lines.slice(before))}`);
  });

  await run("said-settings-save-once", {}, async (page) => {
    await page.addInitScript(recordSaid);
    await page.goto(`${base}/#/settings`);
    await page.locator("#set-autoconnect:not([disabled])").waitFor();
    await page.locator("#set-autoconnect").press(" ");
    const { times, lines } = await saidOf(page, "Đã lưu cài đặt.");
    check(times === 1 && lines.length === 1, `a save said once: ${JSON.stringify(lines)}`);
    const live = await page.locator(".card__head").evaluateAll((heads) =>
      heads.flatMap((h) => [...h.querySelectorAll("[aria-live], [role=status], [role=log], [role=alert]")].map((el) => el.outerHTML)));
    check(live.length === 0, `a card's save status is a live region: ${live.join(" ")}`);
  });

  // Home's picker and the list page's group filter, closed (where a list of their own holds the value for a reader),
  // stepped or opened, and closed again.
  const dropDowns = [
    { path: "#/", id: "home-proxy", keys: [null, "ArrowDown"] },
    { path: "#/proxies", id: "px-group", keys: [null, "ArrowDown", "Escape"] },
  ];
  await run("said-picker-value-once", {}, async (page) => {
    for (const { path, id, keys } of dropDowns) {
      await page.goto(`${base}/${path}`);
      const button = page.locator(`#${id}`);
      await button.waitFor();
      await page.waitForFunction((id) => document.querySelector(`#${id} .picker__value`)?.textContent, id);
      // The button's text as a reader gets it: what is not hidden from it.
      const read = () =>
        button.evaluate((button) => {
          const walk = (node) =>
            node.nodeType === Node.TEXT_NODE ? node.textContent
              : node.getAttribute?.("aria-hidden") === "true" ? "" : [...node.childNodes].map(walk).join(" ");
          return { text: walk(button), value: button.querySelector(".picker__value").textContent };
        });
      for (const key of keys) {
        if (key) await button.press(key);
        await page.waitForTimeout(100);
        const { text, value } = await read();
        check(text.split(value).length - 1 === 1, `${id} after ${key}: the value "${value}" in "${text}"`);
      }
    }
  });

  // WebKitGTK opens a closed drop-down on a Space key press: Alt+Down and Alt+Up become one, the value kept.
  await run("keys-alt-down-opens", {}, async (page) => {
    await page.addInitScript(fakeHostScript);
    await page.goto(`${base}/#/settings`);
    const select = page.locator("#set-dns");
    await select.waitFor();
    await select.evaluate((el) => {
      window.__pressed = [];
      el.addEventListener("keypress", (e) => window.__pressed.push(e.key));
    });
    for (const key of ["Alt+ArrowDown", "Alt+ArrowUp"]) await select.press(key);
    check((await select.inputValue()) === "cloudflare", `the value changed: ${await select.inputValue()}`);
    const pressed = await page.evaluate(() => window.__pressed);
    check(JSON.stringify(pressed) === '[" "," "]', `presses sent: ${JSON.stringify(pressed)}`);
  });
}
