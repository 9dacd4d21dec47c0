// Page flows of Rules, Settings with the lock and backup cards, the leak test and About with the update interface.
export async function moreScreenTests({ run, check, shot, base }) {
  const toast = (page, words) => page.locator(".toast", { hasText: words }).first().waitFor();
  const ruleValues = (page) => page.locator(".rule__value").allInnerTexts();

  // Rules ----------------------------------------------------------------------------------------------
  await run("rules-demo", {}, async (page) => {
    await page.goto(`${base}/?rules=demo#/rules`);
    await page.locator(".rule-list").waitFor();
    check((await ruleValues(page)).length === 6, "six demo rules");
    await page.locator("#rule-value").fill("example.vn");
    await page.locator(".rule-form button[type=submit]").click();
    await page.getByText("Quy tắc này đã có trong danh sách.").waitFor();
    await page.locator("#rule-kind").selectOption("app");
    await page.locator("#rule-value").fill("/usr/bin/firefox");
    await page.locator(".rule-form button[type=submit]").click();
    await page.getByText("Nhập tên tệp chương trình, không có đường dẫn (vd. firefox).").waitFor();
    await page.locator("#rule-value").fill("example.vn");
    await page.locator(".rule-form button[type=submit]").click();
    await toast(page, "Đã thêm quy tắc.");
    check((await ruleValues(page)).at(-1) === "example.vn", "an app rule of the same text is no duplicate");
    await page.getByRole("button", { name: "Sửa: *.example.vn" }).click();
    check((await page.locator("#rule-value").inputValue()) === "*.example.vn", "editing fills the form");
    await page.locator(".rule-form button[type=submit]").click();
    await toast(page, "Đã lưu quy tắc.");
    await page.getByRole("button", { name: "Sửa: ads.example.com" }).click();
    await page.getByRole("button", { name: "Xoá: ads.example.com" }).click();
    await toast(page, "Đã xoá quy tắc.");
    check((await page.locator(".rule-form").getAttribute("aria-label")) === "Thêm quy tắc", "deleting the edited rule resets the form");
    await page.getByRole("button", { name: "Xuống dưới: telegram-desktop" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".rule__value")[1]?.textContent === "telegram-desktop");
    await page.getByRole("switch", { name: "Bật quy tắc chrome" }).click();
    await page.waitForFunction(() => !document.querySelector(".rule.is-off"));
    await page.getByRole("button", { name: "Chỉ trình duyệt đi proxy" }).click();
    await toast(page, "Đã thêm 4 quy tắc từ mẫu.");
    await page.locator(".banner--warn", { hasText: "Kill switch chỉ bảo vệ phần đi proxy." }).waitFor();
    await page.getByRole("button", { name: "Mạng LAN đi thẳng" }).click();
    await toast(page, "Đã thêm 3 quy tắc từ mẫu.");
    await page.getByRole("button", { name: "Mạng LAN đi thẳng" }).click();
    await toast(page, "Các quy tắc của mẫu này đã có sẵn.");
    await shot(page, "rules-demo");

    const bypass = page.locator("#rules-bypass-text");
    check(await page.getByRole("button", { name: "Khôi phục mặc định" }).isDisabled(), "defaults already shown");
    await bypass.fill("localhost\nok.example\nbad value\n*.corp\nx y");
    await page.getByRole("button", { name: "Lưu danh sách bỏ qua" }).click();
    await page.getByText("Dòng 3 không hợp lệ: bad value").waitFor();
    await bypass.fill("localhost\nLOCALHOST\n*.corp\n\n<LOCAL>");
    await page.getByRole("button", { name: "Lưu danh sách bỏ qua" }).click();
    await toast(page, "Đã lưu danh sách bỏ qua.");
    check((await bypass.inputValue()) === "localhost\n*.corp\n<local>", "duplicates and case are cleaned up");
  });

  await run("rules-picker", {}, async (page) => {
    await page.goto(`${base}/?dialog=apps#/rules`);
    const dialog = page.locator("dialog");
    await dialog.locator(".app-pick").waitFor();
    check((await dialog.locator(".app-pick__btn").count()) === 12, "twelve running programs");
    await dialog.getByRole("searchbox").fill("fire");
    check((await dialog.locator(".app-pick__btn").count()) === 1, "filtered to firefox");
    await shot(page, "rules-picker");
    await dialog.locator(".app-pick__btn").click();
    await dialog.waitFor({ state: "detached" });
    check((await page.locator("#rule-kind").inputValue()) === "app", "kind becomes app");
    check((await page.locator("#rule-value").inputValue()) === "firefox", "the picked name");
    check((await page.locator("#rule-action").inputValue()) === "proxy", "action becomes proxy from another kind");
    await page.locator("#rule-action").selectOption("direct");
    await page.getByRole("button", { name: "Chọn app đang chạy" }).click();
    await dialog.getByRole("button", { name: /code/ }).click();
    check((await page.locator("#rule-action").inputValue()) === "direct", "the action stays for an app rule");
  });

  await run("rules-pending", {}, async (page) => {
    await page.goto(`${base}/?mock=connected&rules=pending#/rules`);
    const banner = page.locator(".rules-pending");
    await banner.waitFor();
    await shot(page, "rules-pending");
    await banner.getByRole("button", { name: "Áp dụng ngay" }).click();
    await toast(page, "Đã áp dụng quy tắc mới.");
    await banner.waitFor({ state: "detached" });
  });

  // Settings -------------------------------------------------------------------------------------------
  await run("settings-controls", {}, async (page) => {
    await page.goto(`${base}/?hotkeys=busy#/settings`);
    const minutes = page.locator("#set-rotate-min");
    await minutes.waitFor();
    await page.locator(".hotkey-list .is-busy", { hasText: "Alt+Shift+N" }).waitFor();
    check((await page.locator(".hotkey-list .is-busy").count()) === 1, "only the busy key is marked");
    await page.getByText("Không đăng ký được Alt+Shift+N").waitFor();
    await minutes.fill("");
    await page.locator("#set-rotate-min-err").waitFor();
    await minutes.fill("15a");
    check((await minutes.inputValue()) === "15", "letters are dropped");
    await minutes.fill("0060");
    await minutes.press("Enter");
    await toast(page, "Đã lưu cài đặt.");
    await page.waitForFunction(() => document.querySelector("#set-rotate-min")?.value === "60");
    await page.locator("#set-kill").waitFor();
    await page.locator(".mode-card", { hasText: "Proxy hệ thống" }).click();
    await page.waitForFunction(() => document.querySelector("#set-kill")?.disabled === true);
    await page.getByText("Chỉ có ở chế độ Cả máy.").waitFor();
    await shot(page, "settings");
  });

  await run("settings-lock", {}, async (page) => {
    await page.goto(`${base}/#/settings/set-lock`);
    const card = page.locator("section", { has: page.locator("#set-lock") });
    await card.locator("form").waitFor();
    const fields = card.locator("input[type=password]");
    await fields.nth(0).fill("abc");
    await fields.nth(1).fill("abc");
    await card.getByRole("button", { name: "Đặt khoá" }).click();
    await card.getByText("Mật khẩu cần ít nhất 4 ký tự.").waitFor();
    await fields.nth(0).fill("7305");
    await fields.nth(1).fill("7305");
    await card.getByRole("button", { name: "Đặt khoá" }).click();
    await toast(page, "Đã đặt khoá app.");
    await card.locator(".tag--ok").waitFor();
    await card.getByRole("button", { name: "Khoá ngay" }).click();
    await page.locator(".lock-card__title").waitFor();
  });

  await run("settings-lock-set", {}, async (page) => {
    await page.goto(`${base}/?lock=set#/settings`);
    const card = page.locator("section", { has: page.locator("#set-lock") });
    await card.getByRole("button", { name: "Bỏ khoá" }).click();
    const dialog = page.locator("dialog");
    await dialog.getByRole("button", { name: "Bỏ khoá" }).click();
    await dialog.getByText("Nhập mật khẩu hiện tại.").waitFor();
    await dialog.locator("input[type=password]").fill("7305");
    await dialog.getByRole("button", { name: "Bỏ khoá" }).click();
    await toast(page, "Đã bỏ khoá app.");
    await card.getByRole("button", { name: "Đặt khoá" }).waitFor();
  });

  await run("settings-backup", {}, async (page) => {
    await page.goto(`${base}/#/settings/set-backup`);
    const card = page.locator("section", { has: page.locator("#set-backup") });
    await card.getByRole("button", { name: "Xuất tệp…" }).click();
    const dialog = page.locator("dialog");
    await dialog.getByText("Tệp sẽ chứa mật khẩu proxy ở dạng chữ thường").waitFor();
    await dialog.getByRole("button", { name: "Quay lại đặt mật khẩu" }).click();
    await dialog.waitFor({ state: "detached" });
    const fields = card.locator("input[type=password]");
    await fields.nth(0).fill("bí mật");
    await fields.nth(1).fill("bí mật");
    await card.getByRole("button", { name: "Xuất tệp…" }).click();
    await toast(page, "Đã lưu zevrin-kavrel-");
    await card.getByRole("button", { name: "Chọn tệp sao lưu…" }).click();
    await card.locator(".backup-file", { hasText: "Có mật khẩu" }).waitFor();
    // Laid out as read: the icon beside the card title, the file's facts under its name, the settings choice on
    // one line inside the card; the section link scrolls the page inside its frame, never the window itself.
    const layout = await card.evaluate((c) => {
      const box = (s) => c.querySelector(s).getBoundingClientRect();
      const choice = box("label:has(input[type=checkbox]) span");
      return {
        title: box("#set-backup").height < 2 * box("#set-backup svg").height,
        facts: box(".backup-file__name").bottom <= box(".backup-file .muted").top,
        settings: choice.height < 30 && choice.right <= box("form").right,
        window: scrollY === 0 && document.documentElement.scrollHeight <= innerHeight,
      };
    });
    check(Object.values(layout).every(Boolean), `backup card layout ${JSON.stringify(layout)}`);
    await card.getByRole("button", { name: "Khôi phục", exact: true }).click();
    await card.getByText("Nhập mật khẩu của tệp sao lưu.").waitFor();
    await card.getByLabel("Mật khẩu của tệp sao lưu").fill("bí mật");
    await card.getByRole("button", { name: "Khôi phục", exact: true }).click();
    await toast(page, "Đã khôi phục: thêm 0 proxy");
    await card.locator(".restore-result").waitFor();
    await shot(page, "settings-backup");
  });

  // Leak test ------------------------------------------------------------------------------------------
  await run("leak", {}, async (page) => {
    await page.goto(`${base}/?mock=connected#/leak`);
    await page.getByText("Chưa có kết quả").waitFor();
    await page.getByRole("button", { name: "Chạy kiểm tra" }).click();
    await page.locator(".leak-summary").waitFor();
    check((await page.locator(".leak-item").count()) === 3, "three verdicts");
    await page.locator(".leak-notes li", { hasText: "WebRTC" }).waitFor();
    await shot(page, "leak-connected");
  });

  await run("leak-error", {}, async (page) => {
    await page.goto(`${base}/?mock=error#/leak`);
    await page.locator(".banner", { hasText: "Bạn chưa kết nối proxy." }).waitFor();
    await page.getByRole("button", { name: "Chạy kiểm tra" }).click();
    await page.getByText("Không kiểm tra được").waitFor();
    await page.getByText("Không lấy được IP: hết thời gian chờ máy chủ tra cứu.").waitFor();
  });

  // About and updates ----------------------------------------------------------------------------------
  await run("update-updated", {}, async (page) => {
    await page.goto(`${base}/?mock=updated#/`);
    const bar = page.locator(".update-bar");
    await bar.getByText("Đã cập nhật lên bản").waitFor();
    await bar.getByRole("button", { name: "Xem có gì mới" }).click();
    await page.waitForFunction(() => location.hash === "#/about/co-gi-moi");
    await bar.waitFor({ state: "detached" });
    await page.locator(".release--new").first().waitFor();
    check((await page.locator(".release .pill", { hasText: "Mới" }).count()) >= 1, "new entries are marked");
    await shot(page, "about-updated");
  });

  await run("update-available", {}, async (page) => {
    await page.goto(`${base}/?mock=update-available#/`);
    const bar = page.locator(".update-bar");
    await bar.getByText("Có bản mới").waitFor();
    await bar.getByRole("button", { name: "Xem và cập nhật" }).click();
    const dialog = page.locator("dialog");
    await dialog.getByText("Chỉ tải phần thay đổi (bộ cài đầy đủ 24,8 MB)").waitFor();
    await dialog.getByText("5,1 MB").waitFor();
    await dialog.getByText("• Sửa lỗi hiển thị thẻ <b>đậm</b> & ký tự đặc biệt").waitFor();
    check((await dialog.locator(".upd-notes b").count()) === 0, "notes are text, not markup");
    await shot(page, "update-dialog");
    await dialog.getByRole("button", { name: "Tải và cài" }).click();
    await dialog.locator(".upd-progress__bar").waitFor();
    await page.keyboard.press("Escape");
    check(await dialog.getByRole("button", { name: "Để sau" }).isDisabled(), "later is disabled while downloading");
    await dialog.getByText("Đang cài bản mới…").first().waitFor();
    check((await dialog.count()) === 1, "Escape does not close the busy dialog");
  });

  await run("update-full", {}, async (page) => {
    await page.goto(`${base}/?mock=update-full#/about`);
    await page.locator(".upd-found").waitFor({ timeout: 5000 });
    await page.locator(".upd-found").getByRole("button", { name: "Xem và cập nhật" }).click();
    const dialog = page.locator("dialog");
    await dialog.getByText("Dung lượng tải").waitFor();
    check((await dialog.locator(".upd-partial").count()) === 0, "no partial note for the full installer");
  });

  await run("update-fail", {}, async (page) => {
    await page.goto(`${base}/?mock=update-available&fail=1#/about`);
    await page.getByRole("button", { name: "Kiểm tra cập nhật" }).click();
    const dialog = page.locator("dialog");
    await dialog.getByRole("button", { name: "Tải và cài" }).click();
    await dialog.getByText("Không cài được bản mới").waitFor();
    await dialog.getByText("Mất kết nối khi tải bộ cài. Kiểm tra mạng rồi thử lại.").waitFor();
    await dialog.getByRole("button", { name: "Thử lại" }).click();
    await dialog.locator(".upd-progress__bar").waitFor();
  });

  await run("update-error", {}, async (page) => {
    await page.goto(`${base}/?mock=update-error#/about`);
    await page.getByRole("button", { name: "Kiểm tra cập nhật" }).click();
    await page.getByText("Không kiểm tra được bản mới").waitFor();
    await page.getByText("Không kết nối được máy chủ cập nhật: hết thời gian chờ.", { exact: false }).waitFor();
    check((await page.locator(".update-bar").count()) === 0, "a failed check shows no bar");
    await shot(page, "about-update-error");
  });

  await run("about-latest", {}, async (page) => {
    await page.goto(`${base}/?lang=en#/about`);
    await page.getByRole("button", { name: "Check for updates" }).click();
    await page.getByText("You're using the latest version.").waitFor();
    await page.locator("#rel-1\\.0\\.0").waitFor();
  });
}
