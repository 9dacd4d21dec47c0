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

  // No text of the page names a tray the session does not show, and no hint speaks of keys the session does not
  // offer above the warning that says so.
  const hintOf = (page, id) => page.locator(".set-row", { has: page.locator(id) }).locator(".set-row__hint");
  const WORDS = [
    { query: "", tray: true, keysHint: true },
    { query: "tray=none", tray: false, keysHint: true },
    { query: "tray=none&lang=en", tray: false, keysHint: true },
    { query: "hotkeys=none&tray=none", tray: false, keysHint: false },
    { query: "hotkeys=none", tray: true, keysHint: false },
  ];
  for (const c of WORDS) {
    await run(`hotkeys-words-${c.query || "tray"}`, {}, async (page) => {
      await page.goto(`${base}/?${c.query}#/settings`);
      // Once the hot keys' state (which tells of the tray) has been read: the warning, or the hint of the session's tray.
      if (!c.keysHint) await page.locator(".hotkey-list ~ [role=alert]").waitFor();
      else await page.waitForFunction((tray) => {
        const hint = document.querySelector("#set-hotkeys-on")?.closest(".set-row").querySelector(".set-row__hint");
        return hint && /khay|tray/i.test(hint.textContent) === tray;
      }, c.tray);
      const body = await page.locator(".page").innerText();
      const named = /khay|tray/i.test(body);
      check(named === c.tray, `the tray named: ${named}`);
      check((await hintOf(page, "#set-autostart").count()) === (c.tray ? 1 : 0), "the start-up hint");
      check((await hintOf(page, "#set-lang").count()) === (c.tray ? 1 : 0), "the language hint");
      check((await hintOf(page, "#set-hotkeys-on").count()) === (c.keysHint ? 1 : 0), "the hot keys' hint");
    });
  }
  // The lock screen's note names what reaches the app once unlocked: the tray where one shows, the hot keys wherever
  // they work.
  const NOTES = [
    { query: "", note: "Kết nối proxy đang chạy không bị ngắt. Mở khoá để dùng các nút, menu khay và phím tắt." },
    { query: "tray=none", note: "Kết nối proxy đang chạy không bị ngắt. Mở khoá để dùng các nút và phím tắt." },
    { query: "tray=none&lang=en", note: "A running proxy connection is not interrupted. Unlock to use the buttons and keyboard shortcuts." },
    { query: "tray=none&hotkeys=none", note: "Kết nối proxy đang chạy không bị ngắt. Mở khoá để dùng các nút." },
  ];
  for (const c of NOTES) {
    await run(`hotkeys-lock-note-${c.query || "tray"}`, {}, async (page) => {
      await page.goto(`${base}/?lock=on&${c.query}`);
      await page.locator(".lock-card__note").waitFor();
      const note = await page.locator(".lock-card__note").innerText();
      check(note === c.note, `the note: ${note}`);
    });
  }
}
