// Where things land on the screen: the proxy table's row actions at the window sizes people use, the import
// examples inside their card, the Home speed figures in Arabic, the About page's marks, and toasts that keep
// clear of the control that raised them.
export async function layoutTests({ run, check, shot, text, base }) {
  const LANGS = ["vi", "en", "ar"];

  // With the navigation open the table gets 835 px at 1101 px and 1100 px at 1366 px; every row's buttons stay
  // inside it without scrolling it sideways.
  for (const width of [1101, 1280, 1366]) {
    await run(`list-actions-${width}`, { viewport: { width, height: 800 } }, async (page) => {
      for (const lang of LANGS) {
        await page.goto(`${base}/?lang=${lang}&mock=connected#/proxies`);
        await page.locator(".ptable tbody tr .row-actions").first().waitFor();
        const fit = await page.evaluate(() => {
          const wrap = document.querySelector(".table-wrap");
          const box = wrap.getBoundingClientRect();
          const outside = [...document.querySelectorAll(".ptable tbody .row-actions button")].filter((b) => {
            const r = b.getBoundingClientRect();
            return r.left < box.left - 0.5 || r.right > box.right + 0.5;
          });
          return { sideways: wrap.scrollWidth - wrap.clientWidth, outside: outside.length };
        });
        check(fit.sideways <= 0 && fit.outside === 0, `${lang} at ${width}px: ${JSON.stringify(fit)}`);
        // A server and a check time give way by lines, never by single letters.
        const lines = await page.evaluate(() =>
          [...document.querySelectorAll(".ptable tbody tr")].flatMap((tr) =>
            [tr.children[2], tr.children[8]].map((cell) => {
              const range = document.createRange();
              range.selectNodeContents(cell);
              return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
            }),
          ),
        );
        check(Math.max(...lines) <= 4, `${lang} at ${width}px: a server or time runs to ${Math.max(...lines)} lines`);
        if (width === 1101) await shot(page, `list-${width}-${lang}`);
      }
    });
  }

  // The accepted formats: every example wraps inside the card's padding, in one and two columns.
  for (const width of [700, 1101, 1600]) {
    await run(`import-examples-${width}`, { viewport: { width, height: 800 } }, async (page) => {
      for (const lang of LANGS) {
        await page.goto(`${base}/?lang=${lang}#/import`);
        const hint = page.locator(".import-hint");
        await hint.waitFor();
        if (!(await hint.evaluate((d) => d.open))) await hint.locator("summary").click();
        const spills = await hint.evaluate((card) => {
          const style = getComputedStyle(card);
          const box = card.getBoundingClientRect();
          const left = box.left + parseFloat(style.borderInlineStartWidth) + parseFloat(style.paddingLeft);
          const right = box.right - parseFloat(style.borderInlineEndWidth) - parseFloat(style.paddingRight);
          return [...card.querySelectorAll(".hint-list dd")].flatMap((dd) => {
            const range = document.createRange();
            range.selectNodeContents(dd);
            const r = range.getBoundingClientRect();
            return r.left < left - 0.5 || r.right > right + 0.5 ? [`${dd.textContent} (${Math.round(r.left)}–${Math.round(r.right)} in ${Math.round(left)}–${Math.round(right)})`] : [];
          });
        });
        check(spills.length === 0, `${lang} at ${width}px: ${spills.join(" | ")}`);
        if (width === 1101) await shot(page, `import-examples-${lang}`);
      }
    });
  }

  // Arabic: each speed figure keeps its number and unit together on one line.
  await run("home-speed-ar", {}, async (page) => {
    await page.goto(`${base}/?lang=ar&mock=connected#/`);
    await page.waitForFunction(() => document.querySelector(".stat__speed")?.textContent?.includes("–") === false);
    const broken = await page.evaluate(() =>
      [".stat__down", ".stat__up"].filter((s) => {
        // The figure's own text, without the words for screen readers.
        const walk = document.createTreeWalker(document.querySelector(s), NodeFilter.SHOW_TEXT);
        const tops = new Set();
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          if (n.parentElement.closest(".sr-only")) continue;
          const range = document.createRange();
          range.selectNodeContents(n);
          for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
        }
        return tops.size > 1;
      }),
    );
    check(broken.length === 0, `speed figures broken across lines: ${broken.join(" ")} (${await text(page, ".stat__speed")})`);
    await shot(page, "home-speed-ar");
  });

  // About: the current and new releases are marked with pills.
  await run("about-pills", {}, async (page) => {
    await page.goto(`${base}/?mock=updated#/about`);
    await page.locator(".release__head", { hasText: "Mới" }).first().waitFor();
    const marks = await page.evaluate(() =>
      [...document.querySelectorAll(".release__head span:not([dir]):not(.release__date)")].map((s) => `${s.className}:${s.textContent}`),
    );
    check(marks.includes("pill pill--soft:đang dùng") && marks.includes("pill:Mới"), `marks ${marks.join(" ")}`);
    check(!marks.some((m) => m.includes("badge")), `no badge among the marks: ${marks.join(" ")}`);
  });

  // A toast never covers the control whose action raised it: scrolled to the bottom corner where toasts live.
  const spared = async (page, control) => {
    await control.evaluate((el) => el.scrollIntoView({ block: "end", inline: "nearest" }));
    const before = await control.boundingBox();
    const shown = await page.locator(".toast").count();
    await control.click();
    await page.waitForFunction((n) => document.querySelectorAll(".toast").length > n, shown);
    await page.waitForTimeout(250);
    const boxes = await page.locator(".toast").evaluateAll((list) => list.map((t) => t.getBoundingClientRect().toJSON()));
    const hit = boxes.find((b) => b.left < before.x + before.width && b.right > before.x && b.top < before.y + before.height && b.bottom > before.y);
    check(!hit, `a toast at ${JSON.stringify(hit)} covers the control at ${JSON.stringify(before)}`);
  };
  for (const lang of ["vi", "ar"]) {
    await run(`toast-rules-${lang}`, {}, async (page) => {
      await page.goto(`${base}/?lang=${lang}&rules=demo#/rules`);
      await page.locator(".rule-list").waitFor();
      const last = page.locator(".rule").last();
      await spared(page, last.locator(".rule__btns button").last());
      // The next row's button now sits where the last one was; its own toast stays clear of it too.
      await spared(page, page.locator(".rule").last().locator(".rule__btns button").last());
      await shot(page, `toast-rules-${lang}`);
    });
  }
  await run("toast-settings", {}, async (page) => {
    await page.goto(`${base}/#/settings`);
    const autocheck = page.locator("#set-autocheck");
    await page.waitForFunction(() => document.querySelector("#set-autocheck")?.disabled === false);
    await spared(page, autocheck.locator("xpath=ancestor::label[1]"));
    await page.locator(".toast", { hasText: "Đã lưu cài đặt." }).waitFor();
  });
}
