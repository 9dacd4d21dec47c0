// The hot keys' warning tells why the keys do not work: another program holding one, or a session that offers no
// global hot keys at all, where no program is to blame and nothing is to be freed. Their hint speaks of the tray only
// where the session shows one.
export async function hotkeyTests({ run, check, base }) {
  const CASES = [
    { query: "hotkeys=busy", marked: ["Alt+Shift+N"], said: "Không đăng ký được Alt+Shift+N: phím đang bị app khác dùng." },
    { query: "hotkeys=none", marked: ["Alt+Shift+P", "Alt+Shift+N"], said: "Phiên làm việc này không có phím tắt toàn cục" },
    { query: "hotkeys=none&lang=en", marked: ["Alt+Shift+P", "Alt+Shift+N"], said: "This session offers no global keyboard shortcuts" },
  ];
  for (const c of CASES) {
    await run(`hotkeys-${c.query}`, {}, async (page) => {
      await page.goto(`${base}/?${c.query}#/settings`);
      const warning = page.locator(".hotkey-list ~ [role=alert]");
      await warning.waitFor();
      const text = await warning.innerText();
      check(text.includes(c.said), `the warning: ${text}`);
      check(c.query.startsWith("hotkeys=none") ? !/app khác|another app/.test(text) : true, `no other program blamed: ${text}`);
      const marked = await page.locator(".hotkey-list .is-busy kbd").allInnerTexts();
      check(marked.join("|") === c.marked.join("|"), `keys marked: ${marked}`);
      // Turned off, nothing is said.
      await page.locator("#set-hotkeys-on").click();
      await warning.waitFor({ state: "detached" });
    });
  }

  const HINTS = [
    { query: "", said: "Dùng được cả khi app đang ẩn dưới khay hệ thống." },
    { query: "tray=none", said: "Dùng được cả khi cửa sổ app đã đóng." },
    { query: "tray=none&lang=en", said: "Work even when the app's window is closed." },
  ];
  for (const c of HINTS) {
    await run(`hotkeys-hint-${c.query || "tray"}`, {}, async (page) => {
      await page.goto(`${base}/?${c.query}#/settings`);
      const hint = page.locator(".set-row", { has: page.locator("#set-hotkeys-on") }).locator(".set-row__hint");
      await page.waitForFunction(
        ([css, said]) => document.querySelector(css)?.closest(".set-row").querySelector(".set-row__hint").textContent === said,
        ["#set-hotkeys-on", c.said],
      );
      check((await hint.innerText()) === c.said, `the hint: ${await hint.innerText()}`);
    });
  }
}
