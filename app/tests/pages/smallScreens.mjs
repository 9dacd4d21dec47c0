// Small screens: at 1024×600, in the window at its smallest (760×520) and in a narrow one with the navigation as a
// bar at the bottom, only the main area scrolls (nothing of a page stretches the document for a wheel to move the
// whole frame), and a control reached by Tab is never under the bar, its focus ring included.
const SIZES = [
  { width: 1024, height: 600 },
  { width: 760, height: 520 },
  { width: 480, height: 520 },
];
const ROUTES = ["", "proxies", "import", "settings", "about"];
/** How far a focus ring reaches outside its control. */
const RING_PX = 4;

export async function smallScreenTests({ run, check, base }) {
  for (const size of SIZES) {
    await run(`small-frame-${size.width}x${size.height}`, { viewport: size }, async (page) => {
      for (const route of ROUTES) {
        await page.goto(`${base}/?mock=connected#/${route}`);
        await page.locator(".app .page").waitFor();
        await page.locator(".topbar__status.dot--connected").waitFor();
        // A wheel turned over the page, at its side and over its middle.
        for (const x of [size.width - 8, size.width / 2]) {
          await page.mouse.move(x, size.height / 2);
          await page.mouse.wheel(0, 2000);
        }
        await page.waitForTimeout(100);
        const frame = await page.evaluate(() => ({
          stretched: document.documentElement.scrollHeight - innerHeight,
          scrolled: scrollY,
          top: document.querySelector(".app").getBoundingClientRect().top,
        }));
        check(frame.stretched <= 0 && frame.scrolled === 0 && frame.top === 0,
          `#/${route} at ${size.width}×${size.height}: ${JSON.stringify(frame)}`);
      }
    });
  }

  await run("small-focus-above-bar", { viewport: { width: 480, height: 520 } }, async (page) => {
    for (const route of ["", "settings", "import"]) {
      await page.goto(`${base}/?mock=connected#/${route}`);
      await page.locator(".app .page").waitFor();
      await page.locator(".topbar__status.dot--connected").waitFor();
      if (route === "") await page.getByRole("button", { name: "Kiểm tra lại IP" }).waitFor();
      // The hints that name the tray come with the hot-key status, after the page, and move what is under them.
      if (route === "settings") await page.getByText("Đăng nhập vào máy là app tự mở", { exact: false }).waitFor();
      await page.locator("#main .page__title").focus();
      const hidden = [];
      // Every control of the page in turn, as Tab reaches it.
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press("Tab");
        const at = await page.evaluate((ring) => {
          const el = document.activeElement;
          if (!el || !document.querySelector("#main").contains(el)) return null;
          const box = el.getBoundingClientRect();
          const bar = document.querySelector(".nav").getBoundingClientRect().top;
          return { name: el.getAttribute("aria-label") || el.textContent.trim().slice(0, 30) || el.id, under: box.bottom + ring - bar };
        }, RING_PX);
        if (at === null) break;
        if (at.under > 0.5) hidden.push(`${at.name} (${Math.round(at.under)} px)`);
      }
      check(hidden.length === 0, `#/${route}: under the bar: ${hidden.join(", ")}`);
    }
  });
}
