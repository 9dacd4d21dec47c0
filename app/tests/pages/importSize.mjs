// The Import page at the back end's limit of 8 MiB of UTF-8: a longer text, pasted with the keys or joined by an
// opened file, is refused at once with the back end's own words and never lands in the box; one at the limit lands
// whole and is counted.

const LIMIT = 8_388_608;
const TOO_BIG = "Nội dung quá lớn (tối đa 8 MB)";
const LINE = "203.0.113.9:1080\n";

/** A text of exactly bytes bytes of ASCII, whole proxy lines but for its end. */
const textOf = (bytes) => LINE.repeat(Math.floor(bytes / LINE.length)) + "x".repeat(bytes % LINE.length);

export async function importSizeTests({ run, check, base }) {
  const open = async (page, context) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.goto(`${base}/#/import`);
    await page.locator("#imp-text").waitFor();
    // Every length the box ever held.
    await page.evaluate(() => {
      window.__held = [];
      document.querySelector("#imp-text").addEventListener("input", (e) => window.__held.push(e.target.value.length));
    });
  };
  /** Pastes text into the box with the keys, the caret at its end. */
  const paste = async (page, text) => {
    await page.evaluate((t) => navigator.clipboard.writeText(t), text);
    await page.locator("#imp-text").focus();
    await page.keyboard.press("Control+End");
    await page.keyboard.press("Control+V");
  };
  const boxLength = (page) => page.locator("#imp-text").evaluate((el) => el.value.length);
  const refused = (page) => page.locator(".banner--error", { hasText: TOO_BIG }).waitFor();

  const cases = [
    { name: "ascii", over: textOf(LIMIT + 1) },
    // Fewer characters than the limit, more bytes.
    { name: "letters", over: "é".repeat(LIMIT / 2) + "a" },
  ];
  for (const c of cases) {
    await run(`import-size-paste-${c.name}`, {}, async (page, context) => {
      await open(page, context);
      await paste(page, c.over);
      await refused(page);
      check((await boxLength(page)) === 0, "the box stays empty");
      check((await page.evaluate(() => window.__held.length)) === 0, "the text never landed in the box");
    });
  }

  await run("import-size-at-limit", {}, async (page, context) => {
    await open(page, context);
    const whole = textOf(LIMIT);
    await paste(page, whole);
    const lines = Math.floor(LIMIT / LINE.length) + 1;
    await page.getByText(`${lines.toLocaleString("vi-VN")} dòng`).waitFor();
    check((await boxLength(page)) === LIMIT, "the whole text is in the box");
    check((await page.locator(".banner--error").count()) === 0, "nothing refused");
    const caret = await page.locator("#imp-text").evaluate((el) => [el.selectionStart, el.selectionEnd]);
    check(caret[0] === LIMIT && caret[1] === LIMIT, `the caret after the paste: ${caret}`);
    // A file that would take it past the limit is not joined.
    await page.locator("input[type=file]").setInputFiles({ name: "them.txt", mimeType: "text/plain", buffer: Buffer.from("203.0.113.61:1080") });
    await refused(page);
    check((await boxLength(page)) === LIMIT, "the text as it was");
    check((await page.locator(".toast", { hasText: "Đã mở tệp" }).count()) === 0, "no file said opened");
  });

  // A paste in the middle of the text goes where the caret is, and a small one still through the browser's own insert.
  await run("import-size-paste-middle", {}, async (page, context) => {
    await open(page, context);
    const area = page.locator("#imp-text");
    await area.fill("203.0.113.1:1080\n203.0.113.2:1080");
    await area.evaluate((el) => el.setSelectionRange(17, 17));
    await page.evaluate((t) => navigator.clipboard.writeText(t), textOf(100_000));
    await page.keyboard.press("Control+V");
    await page.getByText(`${(Math.floor(100_000 / LINE.length) + 2).toLocaleString("vi-VN")} dòng`).waitFor();
    const value = await area.inputValue();
    check(value.startsWith("203.0.113.1:1080\n203.0.113.9:1080") && value.endsWith("x203.0.113.2:1080"), "pasted at the caret");
    await page.evaluate((t) => navigator.clipboard.writeText(t), "203.0.113.3:1080\n");
    await area.evaluate((el) => el.setSelectionRange(0, 0));
    await page.keyboard.press("Control+V");
    await page.waitForFunction(() => document.querySelector("#imp-text").value.startsWith("203.0.113.3:1080\n203.0.113.1"));
  });
}
