// The lists the page draws show their entries whole: ten thousand groups of 128 characters told apart only by their
// ends, in the list page's group filter and Import's group field, in Vietnamese and in Arabic (right to left), in a
// large window and at 1024×600. Every entry in view shows all of its text, and the list lies inside what can be seen
// (the main area, clear of the navigation).
const SIZES = [
  { width: 1600, height: 1000 },
  { width: 1024, height: 600 },
];
const GROUPS = 10_000;

/** What is cut in the open list listId: entries in view whose text overflows their row or the list, and the list
 * itself where it leaves the main area or lies over the navigation. */
function cutIn(listId) {
  const list = document.getElementById(listId);
  if (!list) return ["no list"];
  const cut = [];
  const box = list.getBoundingClientRect();
  const view = { top: box.top + list.clientTop, bottom: box.top + list.clientTop + list.clientHeight };
  const main = document.querySelector(".main").getBoundingClientRect();
  const nav = document.querySelector(".nav").getBoundingClientRect();
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  if (box.left < main.left - 0.5 || box.right > main.right + 0.5 || box.top < main.top - 0.5 || box.bottom > main.bottom + 0.5)
    cut.push(`list ${JSON.stringify(box)} outside the main area ${JSON.stringify(main)}`);
  if (overlaps(box, nav)) cut.push("list over the navigation");
  let seen = 0;
  for (const option of list.querySelectorAll("[role=option]")) {
    const r = option.getBoundingClientRect();
    if (r.bottom <= view.top || r.top >= view.bottom) continue;
    seen += 1;
    const text = option.querySelector(".picker__text");
    const t = text.getBoundingClientRect();
    const label = option.textContent;
    if (r.top < view.top - 0.5 || r.bottom > view.bottom + 0.5) cut.push(`${label.slice(-12)}: cut by the list's edge`);
    if (text.scrollWidth > text.clientWidth + 0.5 || t.left < r.left - 0.5 || t.right > r.right + 0.5)
      cut.push(`${label.slice(-12)}: wider than its row`);
    if (t.top < r.top - 0.5 || t.bottom > r.bottom + 0.5) cut.push(`${label.slice(-12)}: taller than its row`);
    if (r.left < box.left - 0.5 || r.right > box.right + 0.5) cut.push(`${label.slice(-12)}: outside the list`);
  }
  if (seen === 0) cut.push("no entry in view");
  return cut;
}

/** The texts of the entries in view of listId. */
function textsIn(listId) {
  const list = document.getElementById(listId);
  const box = list.getBoundingClientRect();
  return [...list.querySelectorAll("[role=option]")]
    .filter((o) => {
      const r = o.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    })
    .map((o) => o.textContent);
}

export async function listWholeTests({ run, check, base }) {
  for (const lang of ["vi", "ar"]) {
    for (const size of SIZES) {
      const where = `${lang}-${size.width}x${size.height}`;
      await run(`list-whole-filter-${where}`, { viewport: size }, async (page) => {
        await page.goto(`${base}/?mock=many&count=${GROUPS}&groups=long&lang=${lang}#/proxies`);
        await page.waitForFunction(
          (n) => document.querySelector("#px-group-marked [role=option]")?.getAttribute("aria-setsize") === String(n),
          GROUPS + 1,
          { timeout: 60_000 },
        );
        await page.locator("#px-group").click();
        await page.locator("#px-group-list [role=option]").first().waitFor();
        // At the top, after a step into the long names, and at the end.
        for (const key of [null, "PageDown", "End"]) {
          if (key) await page.keyboard.press(key);
          const cut = await page.evaluate(cutIn, "px-group-list");
          check(cut.length === 0, `${key ?? "opened"}: ${cut.slice(0, 4).join("; ")}`);
        }
        const texts = await page.evaluate(textsIn, "px-group-list");
        check(new Set(texts).size === texts.length && texts.at(-1).endsWith(`số ${String(GROUPS - 1).padStart(5, "0")} (1)`),
          `the last entries, told apart: ${texts.map((t) => t.slice(-14)).join(" | ")}`);
      });

      await run(`list-whole-field-${where}`, { viewport: size }, async (page) => {
        await page.goto(`${base}/?mock=many&count=${GROUPS}&groups=long&lang=${lang}#/import`);
        const field = page.locator("#imp-group");
        await field.waitFor();
        await field.click();
        await page.locator("#imp-group-list [role=option]").first().waitFor({ timeout: 60_000 });
        // Opened by the click, a page down, and opened again by the keys at the last entry.
        for (const keys of [[], ["PageDown"], ["Escape", "ArrowUp"]]) {
          for (const key of keys) await page.keyboard.press(key);
          await page.locator("#imp-group-list").waitFor();
          const cut = await page.evaluate(cutIn, "imp-group-list");
          check(cut.length === 0, `${keys.join("+") || "opened"}: ${cut.slice(0, 4).join("; ")}`);
        }
        // Typed: the list narrows to names that differ in their last characters alone.
        await field.fill("số 0999");
        await page.locator("#imp-group-list [role=option]").first().filter({ hasText: /số 09990$/ }).waitFor();
        const cut = await page.evaluate(cutIn, "imp-group-list");
        check(cut.length === 0, `narrowed: ${cut.slice(0, 4).join("; ")}`);
        const texts = await page.evaluate(textsIn, "imp-group-list");
        check(texts.length >= 1 && new Set(texts).size === texts.length && texts[0].endsWith("số 09990"),
          `the narrowed entries: ${texts.map((t) => t.slice(-10)).join(" | ")}`);
      });
    }
  }
}

/** A drop-down's value is in its text once: no copy for screen readers beside it, no title repeating it. */
export async function dropDownValueTests({ run, check, base }) {
  await run("drop-down-value-once", {}, async (page) => {
    const said = (id) =>
      page.evaluate((id) => {
        const b = document.getElementById(id);
        return { text: b.textContent, title: b.getAttribute("title"), hidden: b.querySelectorAll("[aria-hidden], .sr-only").length };
      }, id);
    await page.goto(`${base}/#/proxies`);
    await page.locator("#px-group-marked [role=option]").waitFor();
    const filter = await said("px-group");
    check(filter.text === "Tất cả nhóm" && filter.title === null && filter.hidden === 0, `the group filter: ${JSON.stringify(filter)}`);

    await page.goto(`${base}/#/`);
    const picker = page.locator("#home-proxy");
    await picker.click();
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.locator("#home-proxy-list").waitFor({ state: "detached" });
    await page.locator("#home-proxy-marked [role=option]").waitFor();
    const home = await said("home-proxy");
    const marked = await page.locator("#home-proxy-marked [role=option]").textContent();
    check(home.text === marked && home.text.length > 0 && home.title === null && home.hidden === 0, `Home's picker: ${JSON.stringify(home)}`);
  });
}
