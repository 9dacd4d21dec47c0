// The group text fields (add and edit dialogs, bulk edit, Import) with a long group: out of focus they show the tail
// that tells it apart from the other groups, as the drop-downs do, the field keeping the whole value for a reader;
// in focus, the field's own text. Return in a field whose list is open with no entry marked closes the list alone.

const GROUP = 42;
const groupOf = (i) => {
  const tail = ` số ${String(i).padStart(5, "0")}`;
  return "Nhóm khách hàng doanh nghiệp miền Bắc, văn phòng đại diện tại Hà Nội, chi nhánh ".padEnd(128 - tail.length, "Đông Anh, ") + tail;
};

/** What the field shows out of focus: the tail drawn over it, whether its head is cut, whether the tail is wholly
 * inside the field, and what the field itself holds and shows. */
function fieldShows(id) {
  const field = document.getElementById(id);
  const shown = field.parentElement.querySelector(".group-field__shown");
  const head = shown?.querySelector(".picker__cut-head");
  const tail = shown?.querySelector(".picker__cut-tail");
  const f = field.getBoundingClientRect();
  const t = tail?.getBoundingClientRect();
  return {
    tail: tail?.textContent ?? null,
    headCut: head ? head.scrollWidth > head.clientWidth : false,
    tailInside: t ? t.left >= f.left && t.right <= f.right && t.width > 0 : false,
    hidden: shown?.getAttribute("aria-hidden") ?? null,
    value: field.value,
    ownText: getComputedStyle(field).color,
  };
}

export async function groupTailTests({ run, check, base }) {
  const many = `?mock=many&count=300&groups=long`;
  const fields = [
    { name: "import", id: "imp-group", open: async (page) => page.goto(`${base}/${many}#/import`) },
    {
      name: "add", id: "pf-group",
      open: async (page) => {
        await page.goto(`${base}/${many}#/proxies`);
        await page.locator(".ptable tbody tr").first().waitFor();
        await page.getByRole("button", { name: "Thêm proxy" }).first().click();
      },
    },
    {
      name: "bulk", id: "bulk-group",
      open: async (page) => {
        await page.goto(`${base}/${many}#/proxies`);
        await page.locator(".ptable tbody tr").first().waitFor();
        await page.locator(".ptable tbody tr input[type=checkbox]").first().check();
        await page.getByRole("button", { name: "Sửa đã chọn" }).click();
        await page.locator("dialog[open] #bulk-groupOn").check();
      },
    },
  ];
  for (const size of [{ width: 608, height: 416 }, { width: 1024, height: 600 }])
    for (const c of fields) {
      await run(`group-tail-${c.name}-${size.width}`, { viewport: size }, async (page) => {
        await c.open(page);
        const field = page.locator(`#${c.id}`);
        await field.waitFor();
        // Once the groups are read: the list offers them (a key before that finds none to offer).
        await field.focus();
        const list = page.locator(`#${c.id}-list [role=option]`).first();
        for (let i = 0; i < 100 && !(await list.count()); i++) {
          await page.keyboard.press("ArrowDown");
          await page.waitForTimeout(50);
        }
        await list.waitFor();
        await page.keyboard.press("Escape");
        const group = groupOf(GROUP);
        await field.fill(group);
        await page.keyboard.press("Escape");
        await page.keyboard.press("Tab");
        await page.waitForFunction((id) => document.getElementById(id).parentElement.querySelector(".group-field__shown"), c.id);
        const shown = await page.evaluate(fieldShows, c.id);
        check(shown.tail === "00042" && shown.headCut && shown.tailInside, `out of focus: ${JSON.stringify(shown)}`);
        check(shown.value === group && shown.hidden === "true" && shown.ownText === "rgba(0, 0, 0, 0)",
          `the field holds the whole value: ${JSON.stringify(shown)}`);
        // A reader hears the field's own value, whole.
        const heard = await field.evaluate((el) => el.value.length);
        check(heard === 128, `the value read: ${heard}`);
        // Back in focus, the field's own text.
        await field.focus();
        await page.waitForFunction((id) => !document.getElementById(id).parentElement.querySelector(".group-field__shown"), c.id);
      });
    }

  // Return with the list open and nothing marked: the list closes, nothing is submitted (the bulk edit with its
  // group ticked closed at once; the Import page imported).
  const submits = [
    { name: "bulk", id: "bulk-group", open: fields[2].open, still: (page) => page.locator("dialog[open] #bulk-group") },
    { name: "import", id: "imp-group", open: async (page) => {
      await fields[0].open(page);
      await page.locator("#imp-text").fill("203.0.113.9:1080");
    }, still: (page) => page.getByRole("button", { name: "Nhập", exact: true }) },
  ];
  for (const c of submits) {
    await run(`group-return-closes-${c.name}`, {}, async (page) => {
      await c.open(page);
      const field = page.locator(`#${c.id}`);
      await field.focus();
      await page.keyboard.type("số 0004");
      await page.locator(`#${c.id}-list [role=option]`).first().waitFor();
      check((await field.getAttribute("aria-activedescendant")) === null, "no entry marked");
      await page.keyboard.press("Enter");
      await page.locator(`#${c.id}-list`).waitFor({ state: "detached" });
      await page.waitForTimeout(400);
      check((await c.still(page).count()) === 1, "still open");
      check((await page.locator(".import-result, .toast").count()) === 0, "nothing submitted");
      check((await field.inputValue()) === "số 0004", "the typed text kept");
    });
  }
}
