// A failure after a success of the same action: the success's toast goes, and the failure's alert, brought into view,
// stands clear of the toasts that stay (here the settings' own "saved"), on a small window and a common one.

/** The alert's box against the window, the bottom bar and every toast that stays. */
function alertPlace(words) {
  const alert = [...document.querySelectorAll("[role=alert]")].find((el) => el.textContent.includes(words));
  if (!alert) return null;
  const r = alert.getBoundingClientRect();
  const nav = document.querySelector(".nav").getBoundingClientRect();
  const bottom = getComputedStyle(document.querySelector(".nav")).position === "fixed" && nav.bottom >= innerHeight - 1
    ? Math.min(innerHeight, nav.top) : innerHeight;
  const covered = [...document.querySelectorAll(".toast:not(.is-leaving)")]
    .filter((t) => {
      const b = t.getBoundingClientRect();
      return b.left < r.right && r.left < b.right && b.top < r.bottom && r.top < b.bottom;
    })
    .map((t) => t.textContent);
  return { inView: r.top >= 0 && r.bottom <= bottom, covered, toasts: [...document.querySelectorAll(".toast:not(.is-leaving)")].map((t) => t.textContent) };
}

export async function toastClearTests({ run, check, base }) {
  for (const size of [{ width: 608, height: 416 }, { width: 1024, height: 600 }]) {
    await run(`toast-clear-${size.width}`, { viewport: size }, async (page) => {
      await page.goto(`${base}/#/settings/set-backup`);
      const card = page.locator("section", { has: page.locator("#set-backup") });
      await card.waitFor();
      const restore = async (password) => {
        await card.getByRole("button", { name: "Chọn tệp sao lưu…" }).click();
        await card.locator(".backup-file", { hasText: "Có mật khẩu" }).waitFor();
        await card.getByLabel("Mật khẩu của tệp sao lưu").fill(password);
        await card.getByRole("button", { name: "Khôi phục", exact: true }).click();
      };
      await restore("7305");
      const restored = page.locator(".toast:not(.is-leaving)", { hasText: "Đã khôi phục" });
      await restored.waitFor();
      // A toast about something else, which stays.
      await page.locator("#set-autoconnect").click();
      await page.locator(".toast", { hasText: "Đã lưu cài đặt." }).waitFor();
      await restore("sai-roi");
      const words = "Sai mật khẩu sao lưu";
      await page.waitForFunction((w) => document.querySelector("[role=alert]")?.textContent.includes(w), words);
      // Taken away with the failure, long before its own time is up.
      check((await restored.count()) === 0, "the earlier success still shows beside the failure");
      const place = await page.evaluate(alertPlace, words);
      check(place.toasts.some((t) => t.includes("Đã lưu cài đặt.")), `the other toast stays: ${JSON.stringify(place)}`);
      check(place.inView && place.covered.length === 0, `the alert in view, clear of the toasts: ${JSON.stringify(place)}`);
    });
  }
}
