// Page flows of Home, the proxy list with its dialogs, and import, against the simulation.
import { chooseGroup, groupEntries } from "./groupPick.mjs";
import { pickProxy } from "./picker.mjs";

export async function screenTests({ run, check, shot, text, base }) {
  const toast = (page, words) => page.locator(".toast", { hasText: words }).first().waitFor();

  // Home ------------------------------------------------------------------------------------------------
  await run("home-connect", {}, async (page) => {
    await page.goto(`${base}/#/`);
    await page.locator("#home-proxy").waitFor();
    await page.locator(".stat--ip .ip-copy").waitFor();
    const value = () => page.locator("#home-proxy").evaluate((e) => e.value);
    check((await value()) === "3", "the last used proxy is chosen");
    check((await page.locator("#home-proxy-list").count()) === 0, "until opened the picker holds the chosen proxy only");
    check((await text(page, ".stat__speed")).includes("–"), "no traffic while disconnected");
    await page.locator("#home-proxy").click();
    const options = await page.locator("#home-proxy-list [role=option]").evaluateAll((all) => all.map((o) => o.id));
    check(options.length === 8 && options.every((v, i) => v === `home-proxy-opt-${i + 1}`), `opened, one entry per proxy in list order: ${options}`);
    check((await value()) === "3", "opening keeps the choice");
    check((await text(page, "#home-proxy-opt-2")) === "VN Sài Gòn 02 · SOCKS5 · VN", "an entry names its proxy");
    await page.keyboard.press("Escape");
    await pickProxy(page, "vn sài");
    await page.locator(".power").click();
    await page.locator(".hero--connected").waitFor();
    await page.getByText("Tự xoay đang bật").waitFor({ state: "detached" }).catch(() => undefined);
    await page.waitForFunction(() => !document.querySelector(".stat__speed")?.textContent?.includes("–"));
    check((await text(page, ".power")).includes("Ngắt kết nối"), "power button label when connected");
    check((await text(page, ".hero__sel")).includes("198.51.100.22:1080"), "the picked proxy is in use");
    await page.locator(".stat--ip .ip-copy", { hasText: "198.51.100.22" }).waitFor();
    await shot(page, "home-connected");
    await page.locator(".power").click();
    await toast(page, "Đã ngắt kết nối");
    await page.locator(".hero--disconnected").waitFor();
    check((await text(page, ".stat__speed")).includes("–"), "traffic cleared on disconnect");
  });

  await run("home-switch", {}, async (page) => {
    await page.goto(`${base}/?mock=connected#/`);
    await page.locator(".hero--connected").waitFor();
    await pickProxy(page, "vn hà");
    await toast(page, "Đang chuyển sang VN Hà Nội 01…");
    await page.locator(".hero--connected").waitFor();
    await page.locator(".stat--ip .ip-copy", { hasText: "198.51.100.11" }).waitFor();
    await page.locator(".hero__rotate", { hasText: "Đổi IP" }).waitFor();
    await page.locator(".power").click();
    await page.locator(".hero--disconnected").waitFor();
    await page.waitForFunction(() => document.querySelector(".stat__speed")?.textContent?.includes("–"));
  });

  await run("home-empty", {}, async (page) => {
    await page.goto(`${base}/?mock=empty#/`);
    await page.locator(".hero__empty").waitFor();
    check(await page.locator(".power").isDisabled(), "power is disabled without proxies");
    await page.locator(".hero__empty button").click();
    await page.waitForFunction(() => location.hash === "#/import");
  });

  await run("home-error", {}, async (page) => {
    await page.goto(`${base}/?mock=error#/`);
    await page.getByText("Không tải được danh sách proxy").waitFor();
    await page.getByText("Không lấy được IP: hết thời gian chờ máy chủ tra cứu.").waitFor();
    check(await page.locator(".power").isDisabled(), "power is disabled while the list failed");
    await shot(page, "home-error");
  });

  await run("home-rotate", {}, async (page) => {
    await page.goto(`${base}/?mock=rotate#/`);
    await page.locator(".hero--connected").waitFor();
    const chip = await text(page, ".hero__rotate .chip");
    check(/Tự xoay sau [34]:\d\d/.test(chip), `countdown chip: ${chip}`);
    const change = page.getByRole("button", { name: "Đổi IP" });
    await change.waitFor();
    await shot(page, "home-rotate");
    await change.click();
    await toast(page, "Đã đổi IP. IP hiện tại:");
  });

  await run("home-noservice", {}, async (page) => {
    await page.goto(`${base}/?mock=noservice#/`);
    const banner = page.locator(".banner--warn", { hasText: "Chế độ Cả máy chưa dùng được" });
    await banner.waitFor();
    await banner.getByRole("button", { name: "Chuyển sang Proxy hệ thống" }).click();
    await toast(page, "Đã chuyển sang chế độ Proxy hệ thống.");
    await banner.waitFor({ state: "detached" });
    await page.locator(".chip", { hasText: "Kill switch: không áp dụng" }).waitFor();
    await page.locator(".banner--info", { hasText: "Chế độ Proxy hệ thống:" }).waitFor();
  });

  // A failed whole-computer connect, then the mode changed: Home offers Connect again, not the old error.
  await run("home-error-after-mode-change", {}, async (page) => {
    await page.goto(`${base}/#/`);
    await pickProxy(page, "hàn quốc");
    await page.locator(".power").click();
    await page.locator(".hero--error").waitFor();
    check((await text(page, ".hero__hint")).startsWith("Không kết nối được tới Hàn Quốc VMess"), "the failure is shown");
    await page.goto(`${base}/#/settings`);
    await page.locator(".mode-card", { hasText: "Proxy hệ thống" }).click();
    await toast(page, "Đã lưu cài đặt.");
    await page.locator(".nav__link", { hasText: "Trang chính" }).click();
    await page.locator(".hero--disconnected").waitFor();
    check((await text(page, ".power")).includes("Kết nối"), "the power button offers Connect");
    check((await text(page, ".hero__hint")) === "Máy đang dùng IP thật.", "no stale error");
    await page.locator(".chip", { hasText: "Kill switch: không áp dụng" }).waitFor();
  });

  // Proxy list -------------------------------------------------------------------------------------------
  await run("list-filters", {}, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    check((await text(page, ".actions-bar__count")) === "12 proxy", `count ${await text(page, ".actions-bar__count")}`);
    await page.locator("#px-search").pressSequentially("Sài");
    await page.waitForFunction(() => document.querySelectorAll(".ptable tbody tr").length === 1);
    check((await text(page, ".ptable tbody tr")).includes("VN Sài Gòn 02"), "search finds the row");
    await page.locator("#px-search").fill("không-có-gì");
    await page.locator(".page").getByText("Không có proxy nào khớp bộ lọc").waitFor();
    await page.getByRole("button", { name: "Xoá bộ lọc" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".ptable tbody tr").length === 12);
    check((await page.locator("#px-search").inputValue()) === "", "search emptied");
    await page.locator("#px-alive").selectOption("dead");
    await page.waitForFunction(() => document.querySelectorAll(".ptable tbody tr").length === 2);
    check((await groupEntries(page))[1].includes("("), "group entries carry counts");
    // Asia's dead rows are the dead rows: the group's own read shows once every state is asked for again.
    await chooseGroup(page, "Châu Á");
    await page.locator("#px-alive").selectOption("all");
    await page.locator(".actions-bar__count", { hasText: /^4 proxy$/ }).waitFor();
    check((await page.locator(".ptable tbody tr").count()) === 4, "the group's rows only");
  });

  await run("list-many", {}, async (page) => {
    await page.goto(`${base}/?mock=many#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.evaluate(() => localStorage.setItem("kavrel.page-size", "50"));
    await page.reload();
    await page.locator(".ptable tbody tr").first().waitFor();
    check((await text(page, ".actions-bar__count")) === "3.000 proxy", "3,000 proxies counted");
    check((await text(page, ".pager__info")) === "Trang 1 / 60 · dòng 1–50", `pager ${await text(page, ".pager__info")}`);
    check((await page.locator(".ptable tbody tr").count()) === 50, "50 rows on a page");
    // Selection survives paging, the head box selects a page.
    await page.locator(".ptable thead input").check();
    await page.locator(".actions-bar__count", { hasText: "đã chọn 50" }).waitFor();
    await page.getByRole("button", { name: "Trang sau" }).click();
    await page.locator(".pager__info", { hasText: "Trang 2 / 60" }).waitFor();
    await page.locator(".ptable tbody tr input").first().check();
    await page.locator(".actions-bar__count", { hasText: "đã chọn 51" }).waitFor();
    await page.getByRole("button", { name: "Trang sau" }).click();
    // Page 3 of 50 starts at row 101; 20 per page keeps it on page 6.
    await page.locator("#px-page-size").selectOption("20");
    await page.locator(".pager__info", { hasText: "Trang 6 / 150 · dòng 101–120" }).waitFor();
    check((await page.evaluate(() => localStorage.getItem("kavrel.page-size"))) === "20", "page size stored");
    await page.locator("#px-alive").selectOption("dead");
    // The count shown until the filtered read lands is the whole list's; wait for the read the filter asked for.
    const count = page.locator(".actions-bar__count");
    await count.filter({ hasText: /^429 proxy$/ }).waitFor();
    await shot(page, "list-many");
    await page.locator("#px-page-size").selectOption("all");
    await page.locator(".pager").waitFor({ state: "detached" });
    // Every dead row on one page, drawn where it is seen.
    await count.filter({ hasText: /^429 proxy$/ }).waitFor({ timeout: 5000 }).catch(() => undefined);
    check((await text(page, ".actions-bar__count")) === "429 proxy", `every dead row counted: ${await text(page, ".actions-bar__count")}`);
    const drawn = await page.locator(".ptable tbody tr").count();
    check(drawn > 0 && drawn < 40, `only the rows in view drawn: ${drawn}`);
    await page.locator(".page__title").focus();
    await page.keyboard.press("End");
    await page.locator(".ptable tbody tr", { hasText: "Proxy 2997" }).waitFor();
    await page.evaluate(() => localStorage.removeItem("kavrel.page-size"));
  });

  await run("list-phone", { viewport: { width: 390, height: 800 }, isMobile: true, hasTouch: true }, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    const overflow = await page.evaluate(() => { const w = document.querySelector(".table-wrap"); return w.scrollWidth - w.clientWidth; });
    check(overflow <= 1, `the list fits the phone width (overflow ${overflow}px)`);
    await shot(page, "list-phone");
  });

  await run("list-check", {}, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.locator(".ptable tbody tr input").nth(0).check();
    await page.locator(".ptable tbody tr input").nth(1).check();
    await page.locator(".ptable tbody tr input").nth(2).check();
    await page.getByRole("button", { name: "Kiểm tra đã chọn" }).click();
    await page.locator(".progress", { hasText: "Đang kiểm tra" }).waitFor();
    check(await page.locator(".ptable tbody tr .icon-btn--danger").first().isDisabled(), "row delete disabled while checking");
    await shot(page, "list-checking");
    await toast(page, "3 proxy");
    await page.locator(".progress").waitFor({ state: "detached" });
  });

  await run("list-delete", {}, async (page) => {
    await page.goto(`${base}/?mock=many#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    for (let i = 0; i < 7; i++) await page.locator(".ptable tbody tr input").nth(i).check();
    await page.getByRole("button", { name: "Xoá đã chọn" }).click();
    const dialog = page.locator("dialog[open]");
    await dialog.getByText("Xoá 7 proxy?").waitFor();
    check((await dialog.locator(".name-list li").count()) === 6, "five names and the rest line");
    check((await dialog.locator(".name-list li").last().innerText()) === "và 2 proxy khác", "the rest line");
    await shot(page, "list-delete");
    await dialog.getByRole("button", { name: "Xoá 7 proxy" }).click();
    await toast(page, "Đã xoá 7 proxy.");
    await page.locator(".actions-bar__count", { hasText: "2.993 proxy" }).waitFor();
  });

  await run("list-dead", {}, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.getByRole("button", { name: "Xoá proxy chết" }).click();
    const dialog = page.locator("dialog[open]");
    await dialog.getByText("Xoá 2 proxy chết?").waitFor();
    await dialog.getByRole("button", { name: "Xoá 2 proxy" }).click();
    await toast(page, "Đã xoá 2 proxy.");
    await page.locator(".actions-bar__count", { hasText: "10 proxy" }).waitFor();
    await page.getByRole("button", { name: "Xoá proxy chết" }).click();
    await toast(page, "Không có proxy chết (hãy kiểm tra trước).");
  });

  await run("list-add", {}, async (page) => {
    await page.goto(`${base}/#/proxies`);
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.getByRole("button", { name: "Thêm proxy" }).first().click();
    const dialog = page.locator("dialog[open]");
    await dialog.locator("#pf-server").waitFor();
    await dialog.getByRole("button", { name: "Thêm proxy" }).click();
    await dialog.getByText("Nhập máy chủ.").waitFor();
    check(await page.locator("#pf-server").evaluate((el) => el === document.activeElement), "focus on the first bad field");
    // A pasted plain line fills the fields and keeps the chosen kind.
    await dialog.getByLabel("HTTP", { exact: true }).check();
    await page.locator("#pf-server").focus();
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text", "203.0.113.9:3128:khach:mk-1");
      document.querySelector("#pf-server").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await dialog.getByText("Đã tự điền từ dòng vừa dán.").first().waitFor();
    check((await page.locator("#pf-port").inputValue()) === "3128", "port filled");
    check((await page.locator("#pf-username").inputValue()) === "khach", "username filled");
    check(await dialog.getByLabel("HTTP", { exact: true }).isChecked(), "the kind stays HTTP");
    await page.locator("#pf-name").fill("<b>đậm</b>");
    await page.locator("#pf-iplink").fill("ftp://x");
    await dialog.getByRole("button", { name: "Thêm proxy" }).click();
    await dialog.getByText("Link đổi IP phải bắt đầu bằng http:// hoặc https://.").waitFor();
    await page.locator("#pf-iplink").fill("");
    await dialog.getByRole("button", { name: "Thêm proxy" }).click();
    await toast(page, "Đã thêm proxy <b>đậm</b>.");
    const cell = page.locator(".cell-name", { hasText: "<b>đậm</b>" });
    await cell.waitFor();
    check((await page.locator(".cell-name b").count()) === 0, "names are shown as text, never as markup");
  });

  await run("list-add-link", {}, async (page) => {
    await page.goto(`${base}/?dialog=add#/proxies`);
    const dialog = page.locator("dialog[open]");
    await dialog.locator("#pf-server").waitFor();
    await page.locator("#pf-server").fill("vless://0c4e@vl.example.net:443?security=tls#Thử");
    await page.locator("#pf-port").focus();
    await dialog.getByText("Đã chuyển sang Loại khác vì đây là link VLESS.").first().waitFor();
    check((await page.locator("#pf-link").inputValue()).startsWith("vless://"), "the link moved to the link field");
    await shot(page, "dialog-add-link");
  });

  await run("list-edit", {}, async (page) => {
    await page.goto(`${base}/?dialog=edit#/proxies`);
    const dialog = page.locator("dialog[open]");
    await page.locator("#pf-name").waitFor();
    await page.waitForFunction(() => document.activeElement?.id === "pf-name");
    check((await page.locator("#pf-name").inputValue()) === "VN Hà Nội 01", "record loaded");
    check((await page.locator("#pf-password").getAttribute("placeholder")) === "••••••", "stored password is kept");
    await dialog.getByText("Đang có link tới doi-ip.example.net. Để trống là giữ nguyên.").waitFor();
    await shot(page, "dialog-edit");
    await page.locator("#pf-note").fill("Ghi chú mới");
    await dialog.getByRole("button", { name: "Lưu" }).click();
    await toast(page, "Đã lưu thay đổi.");
    await page.locator(".cell-note", { hasText: "Ghi chú mới" }).waitFor();
    // An advanced proxy only edits name, group and note.
    await page.getByRole("button", { name: "Sửa Mỹ Los Angeles" }).click();
    await dialog.locator(".pform__note").waitFor();
    check((await dialog.locator("#pf-server").count()) === 0, "no server field for a link proxy");
    await page.locator("#pf-name").fill("");
    await dialog.getByRole("button", { name: "Lưu" }).click();
    await dialog.getByText("Hãy nhập tên cho proxy.").waitFor();
  });

  await run("list-bulk", {}, async (page) => {
    await page.goto(`${base}/?dialog=bulk#/proxies`);
    const dialog = page.locator("dialog[open]");
    await dialog.getByText("Sửa 3 proxy đã chọn").waitFor();
    await dialog.getByRole("button", { name: "Áp dụng" }).click();
    await dialog.getByText("Chưa tích mục nào để đổi.").waitFor();
    check(await page.locator("#bulk-kindOn").evaluate((el) => el === document.activeElement), "focus on the kind box");
    await dialog.getByLabel("Đặt lại tên theo thứ tự").check();
    await page.locator("#bulk-prefix").fill("VN");
    await dialog.getByText("Sẽ đặt: VN 1, VN 2, VN 3").waitFor();
    await page.locator("#bulk-start").fill("1000001");
    await dialog.getByRole("button", { name: "Áp dụng" }).click();
    await dialog.getByText("Số bắt đầu từ 0 đến 1000000.").waitFor();
    await page.locator("#bulk-start").fill("0");
    await dialog.getByLabel("Đổi nhóm").check();
    await page.locator("#bulk-group").fill("Nhóm mới");
    await shot(page, "dialog-bulk");
    await dialog.getByRole("button", { name: "Áp dụng" }).click();
    await toast(page, "Đã sửa 3 proxy.");
    await page.locator(".cell-name", { hasText: "VN 2" }).waitFor();
  });

  await run("list-bulk-result", {}, async (page) => {
    await page.goto(`${base}/?dialog=bulk#/proxies`);
    const dialog = page.locator("dialog[open]");
    await dialog.getByText("Sửa 3 proxy đã chọn").waitFor();
    await dialog.getByLabel("Đổi kiểu").check();
    await dialog.getByLabel("HTTPS").check();
    await dialog.getByRole("button", { name: "Áp dụng" }).click();
    await dialog.getByText("Kết quả sửa").waitFor();
    check((await text(page, ".bulk-result__sum")).includes("Bỏ qua (không áp được): 1"), "the link proxy is skipped");
    await shot(page, "dialog-bulk-result");
    await dialog.getByRole("button", { name: "Đóng" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  // Import -------------------------------------------------------------------------------------------------
  await run("import-report", {}, async (page) => {
    await page.goto(`${base}/#/import`);
    const area = page.locator("#imp-text");
    await area.fill("203.0.113.50:1080\n\n<img src=x onerror=alert(1)>\n203.0.113.51:8080\n\n");
    await page.getByText("3 dòng").waitFor();
    await page.locator("#imp-group").fill("  Lô thử  ");
    await page.getByRole("button", { name: "Nhập", exact: true }).click();
    await page.locator(".import-result").waitFor();
    await toast(page, "Đã thêm 2 proxy.");
    check((await page.locator(".err-table tbody tr").count()) === 1, "one line error");
    check((await page.locator(".err-table img").count()) === 0, "line text shown as text");
    check((await area.inputValue()) !== "", "the text stays when lines failed");
    await page.locator(".import-result", { hasText: "Xem danh sách proxy" }).waitFor();
    await shot(page, "import-report");
    await page.getByRole("button", { name: "Xem danh sách proxy" }).click();
    await page.waitForFunction(() => location.hash === "#/proxies");
    await page.waitForFunction(() => Number(document.querySelector("#px-group-marked [role=option]")?.getAttribute("aria-setsize")) > 1);
    check((await groupEntries(page)).some((e) => e.startsWith("Lô thử (")), "the new group is offered");
  });

  await run("import-files", {}, async (page) => {
    await page.goto(`${base}/#/import`);
    const area = page.locator("#imp-text");
    await area.fill("203.0.113.60:1080\n\n\n");
    const input = page.locator("input[type=file]");
    await input.setInputFiles({ name: "them.txt", mimeType: "text/plain", buffer: Buffer.from("203.0.113.61:1080") });
    await toast(page, "Đã mở tệp them.txt.");
    check((await area.inputValue()) === "203.0.113.60:1080\n203.0.113.61:1080", "file appended after one line feed");
    await input.setInputFiles({ name: "lon.txt", mimeType: "text/plain", buffer: Buffer.alloc(5_242_881, 0x41) });
    await toast(page, "Tệp lon.txt quá lớn");
    await page.getByRole("button", { name: "Nhập", exact: true }).click();
    await toast(page, "Đã thêm 2 proxy.");
    await page.waitForFunction(() => document.querySelector("#imp-text").value === "");
    await page.getByRole("button", { name: "Nhập", exact: true }).isDisabled();
  });

  await run("import-many-errors", {}, async (page) => {
    await page.goto(`${base}/#/import`);
    const bad = Array.from({ length: 250 }, (_, i) => `khong-hop-le-${i}`).join("\n");
    await page.locator("#imp-text").fill(bad);
    await page.getByText("250 dòng").waitFor();
    await page.getByRole("button", { name: "Nhập", exact: true }).click();
    await page.getByText("Chỉ hiện 200 dòng lỗi đầu tiên.").waitFor();
    check((await page.locator(".err-table tbody tr").count()) === 200, "200 error rows");
    check((await page.locator(".import-result", { hasText: "Xem danh sách proxy" }).count()) === 0, "nothing added, no list button");
    // The focus moves to the report at the frame after it is drawn.
    await page.waitForFunction(() => document.activeElement?.classList.contains("import-result"), null, { timeout: 2000 })
      .catch(() => undefined);
    check(await page.locator(".import-result").evaluate((el) => el === document.activeElement), "focus on the report");
  });

  // The report lists the first ten thousand refusals and sums up the rest: every refused line is counted.
  await run("import-count", {}, async (page) => {
    await page.goto(`${base}/#/import`);
    // Set as a paste sets it: typing two megabytes would take minutes.
    await page.locator("#imp-text").evaluate((area) => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
      setValue.call(area, Array.from({ length: 100_000 }, (_, i) => `khong-hop-le-${i}`).join("\n"));
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await page.getByText("100.000 dòng").waitFor();
    await page.getByRole("button", { name: "Nhập", exact: true }).click();
    await page.getByText("Chỉ hiện 200 dòng lỗi đầu tiên.").waitFor();
    const count = await text(page, ".result-stat--bad");
    check(count.includes("Dòng lỗi 100.000"), `the count: ${count}`);
    check((await page.locator(".err-table tbody tr").count()) === 200, "200 error rows");
  });

  // An IPv6 server is shown in square brackets before its port, the address kept on one line.
  await run("ipv6-address", {}, async (page) => {
    const v6 = "[2001:db8:85a3::8a2e:370:7334]:443";
    await page.goto(`${base}/#/import`);
    await page.locator("#imp-text").fill(`socks5://${v6}\nvless://0c4e@[2001:db8::7]:8443?security=tls`);
    await page.getByRole("button", { name: "Nhập", exact: true }).click();
    await toast(page, "Đã thêm 2 proxy.");
    await page.goto(`${base}/#/proxies`);
    const cell = page.locator(".cell-server", { hasText: "2001:db8:85a3" });
    check((await cell.textContent()) === v6, `list row: ${await cell.textContent()}`);
    check((await cell.locator(".nowrap").evaluate((e) => e.getClientRects().length)) === 1, "the address on one line");
    check((await text(page, "tr:has-text('VN Hà Nội 01') .cell-server")) === "198.51.100.11:8080", "IPv4 as before");
    await shot(page, "list-ipv6");
    await page.getByRole("button", { name: "Sửa [2001:db8::7]:8443" }).click();
    await page.locator("dialog[open] .pform__note", { hasText: "[2001:db8::7]:8443" }).waitFor();
    await page.keyboard.press("Escape");
    await page.goto(`${base}/#/`);
    await pickProxy(page, "[2001:db8:85a3");
    check((await text(page, ".hero__sel")).includes(v6), "Home: the chosen server");
  });

  await run("import-english", {}, async (page) => {
    await page.goto(`${base}/?lang=en#/import`);
    await page.getByText("Paste proxies here (one per line)").waitFor();
    await page.locator("#imp-text").fill("203.0.113.70:1080");
    await page.getByText("1 line", { exact: true }).waitFor();
    await page.goto(`${base}/?lang=en#/proxies`);
    await page.locator(".actions-bar__count", { hasText: "12 proxies" }).waitFor();
    await shot(page, "list-en");
  });
}
