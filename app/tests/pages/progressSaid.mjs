import { fakeHostScript } from "./fakeHost.mjs";

// A backup's progress line as a user sees and hears it: shown from the first part of the work (a restore reading and
// checking its file, before any proxy is stored), naming its last phase (a restore's saving) up to the result, and said by the
// announcer twice, when it appears and at its end, never at each step.

/** Records, in order, each state the progress lines show (text, bar value and maximum), each line the announcer says,
 * and each toast. */
function recordTimeline() {
  window.__timeline = [];
  const shown = new Map();
  const look = () => {
    for (const line of document.querySelectorAll(".progress")) {
      const bar = line.querySelector("progress");
      const state = { kind: "line", form: line.closest("form")?.getAttribute("aria-labelledby"),
        text: line.querySelector(".progress__text").textContent, value: bar.value, max: bar.max,
        moving: !bar.hasAttribute("value") };
      const key = JSON.stringify(state);
      if (shown.get(state.form) !== key) window.__timeline.push(state);
      shown.set(state.form, key);
    }
  };
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes) {
        if (node.nodeName === "P" && node.parentElement?.closest("[data-announce]"))
          window.__timeline.push({ kind: "said", text: node.textContent });
        if (node.nodeType === 1 && node.classList.contains("toast"))
          window.__timeline.push({ kind: "toast", text: node.textContent });
      }
    look();
  }).observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
}

export async function progressSaidTests({ run, check, base }) {
  const timeline = (page) => page.evaluate(() => window.__timeline);
  const card = (page) => page.locator("section", { has: page.locator("#set-backup") });
  const open = async (page) => {
    await page.addInitScript(recordTimeline);
    await page.goto(`${base}/#/settings/set-backup`);
    await card(page).waitFor();
  };

  /** The states of a form's line, what was said of its lines, and where the result's toast came. */
  function partsOf(events, form, result) {
    const lines = events.filter((e) => e.kind === "line" && e.form === form);
    const texts = new Set(lines.map((l) => l.text));
    const said = events.filter((e) => e.kind === "said" && texts.has(e.text)).map((e) => e.text);
    const resultAt = events.findIndex((e) => e.kind === "toast" && e.text.includes(result));
    const lastLineAt = events.findLastIndex((e) => e.kind === "line" && e.form === form);
    const endSaidAt = events.findLastIndex((e) => e.kind === "said" && texts.has(e.text));
    return { lines, said, resultAt, lastLineAt, endSaidAt };
  }

  await run("progress-restore", {}, async (page) => {
    await open(page);
    const c = card(page);
    await c.getByRole("button", { name: "Chọn tệp sao lưu…" }).click();
    await c.locator(".backup-file", { hasText: "Có mật khẩu" }).waitFor();
    await c.getByLabel("Mật khẩu của tệp sao lưu").fill("7305");
    await c.getByRole("button", { name: "Khôi phục", exact: true }).click();
    await page.locator(".toast", { hasText: "Đã khôi phục" }).first().waitFor();
    const { lines, said, resultAt, lastLineAt, endSaidAt } = partsOf(await timeline(page), "backup-restore", "Đã khôi phục");
    const reading = "Đang đọc và kiểm tra tệp sao lưu…";
    check(lines.length > 0 && lines[0].text === reading, `the line shows from the file's reading: ${JSON.stringify(lines)}`);
    // Every entry read, the line names the saving of the last rows up to the result, its bar moving without a value
    // (not a full bar standing still), and never goes back to a count.
    const last = lines.at(-1);
    check(last.text === "Đang lưu…" && last.moving, `the line ends naming the saving: ${JSON.stringify(last)}`);
    check(lines.some((l) => l.text.startsWith("Đang khôi phục ") && !l.moving), `the proxies counted: ${JSON.stringify(lines)}`);
    check(lines.findIndex((l) => l.text === "Đang lưu…") === lines.length - 1, `a count after the saving: ${JSON.stringify(lines)}`);
    check(lastLineAt < resultAt, "the line reaches its last phase before the result");
    check(JSON.stringify(said) === JSON.stringify([reading, "Đang lưu…"]), `said at start and end only: ${said}`);
    check(endSaidAt < resultAt, "its end is said before the result");
  });

  await run("progress-export", {}, async (page) => {
    await open(page);
    const c = card(page);
    const fields = c.locator("input[type=password]");
    await fields.nth(0).fill("bí mật");
    await fields.nth(1).fill("bí mật");
    await c.getByRole("button", { name: "Xuất tệp…" }).click();
    await page.locator(".toast", { hasText: "Đã lưu" }).first().waitFor();
    const { lines, said, resultAt, lastLineAt, endSaidAt } = partsOf(await timeline(page), "backup-export", "Đã lưu");
    check(lines.length > 0 && /^Đang xuất 0 \/ \d/.test(lines[0].text), `the line shows from the listing: ${JSON.stringify(lines)}`);
    const last = lines.at(-1);
    check(last.text === "Đang ghi tệp sao lưu…" && last.value === last.max, `the line ends at its total: ${JSON.stringify(last)}`);
    check(lastLineAt < resultAt, "the line reaches its total before the result");
    check(JSON.stringify(said) === JSON.stringify([lines[0].text, "Đang ghi tệp sao lưu…"]), `said at start and end only: ${said}`);
    check(endSaidAt < resultAt, "its end is said before the result");
  });

  // Right after a restore that added proxies, the kept list is read again while the result is read on Settings, so the
  // list page does not open on seconds of blank.
  await run("progress-restore-reads-list", {}, async (page) => {
    await page.addInitScript(fakeHostScript);
    await page.addInitScript(() => {
      const host = window.webkit.messageHandlers.kavrel;
      const inner = host.postMessage.bind(host);
      const answers = {
        pick_backup_file: { fileName: "b.json", size: 900, encrypted: false, proxies: 3, hasSettings: false, createdAt: null },
        restore_backup: { added: 3, duplicates: 0, errors: [], errorCount: 0, settingsRestored: false, settingsError: null },
        list_proxies: [], groups: [], proxy_changes: { revision: 9, whole: true, ids: [] },
      };
      host.postMessage = (m) => {
        if (!(m.cmd in answers)) return inner(m);
        window.__fakeSent.push(m);
        const text = JSON.stringify(answers[m.cmd]);
        return Promise.resolve(m.raw ? [text] : JSON.parse(text));
      };
    });
    await page.goto(`${base}/#/settings/set-backup`);
    const c = card(page);
    await c.getByRole("button", { name: "Chọn tệp sao lưu…" }).click();
    await c.getByRole("button", { name: "Khôi phục", exact: true }).click();
    await page.locator(".toast", { hasText: "Đã khôi phục" }).first().waitFor();
    await page.waitForFunction(() => {
      const sent = window.__fakeSent.map((m) => m.cmd);
      return sent.lastIndexOf("list_proxies") > sent.indexOf("restore_backup");
    });
    check(await page.evaluate(() => location.hash.startsWith("#/settings")), "still on Settings");
  });

  // The list page opened while the list is still read whole after a restore shows the store's count at once, beside
  // the rows' place still loading; under a search it shows no count until the rows answer it (the store's count is
  // not the search's); once the rows come, the count is theirs (one proxy was written meanwhile), and the count the
  // user asked for with the search is said once.
  await run("progress-restore-count-at-once", {}, async (page) => {
    await page.addInitScript(fakeHostScript);
    await page.addInitScript(recordTimeline);
    await page.addInitScript(() => {
      const host = window.webkit.messageHandlers.kavrel;
      const inner = host.postMessage.bind(host);
      const row = (id) => ({ id, name: `P${id}`, kind: "socks5", server: `10.0.${id >> 8}.${id & 255}`, port: 1080,
        group: null, note: null, alive: null, latencyMs: null, exitIp: null, countryCode: null, checkedAt: null,
        hasIpChangeLink: false, ipChangeHost: null });
      let release;
      const rows = new Promise((resolve) => (release = resolve));
      window.__releaseList = () => release(Array.from({ length: 1204 }, (_, i) => row(i + 1)));
      const answers = {
        pick_backup_file: { fileName: "b.json", size: 900, encrypted: false, proxies: 1200, hasSettings: false, createdAt: null },
        restore_backup: { added: 1200, duplicates: 0, errors: [], errorCount: 0, settingsRestored: false, settingsError: null },
        groups: [], proxy_changes: { revision: 9, whole: true, ids: [] }, proxy_count: 1203,
      };
      host.postMessage = (m) => {
        if (m.cmd !== "list_proxies" && !(m.cmd in answers)) return inner(m);
        window.__fakeSent.push(m);
        const answer = m.cmd === "list_proxies" ? rows : Promise.resolve(answers[m.cmd]);
        return answer.then((value) => {
          const text = JSON.stringify(value);
          return m.raw ? [text] : JSON.parse(text);
        });
      };
    });
    await page.goto(`${base}/#/settings/set-backup`);
    const c = card(page);
    await c.getByRole("button", { name: "Chọn tệp sao lưu…" }).click();
    await c.getByRole("button", { name: "Khôi phục", exact: true }).click();
    await page.locator(".toast", { hasText: "Đã khôi phục" }).first().waitFor();
    await page.locator(".nav__link[href='#/proxies']").click();
    const count = page.locator(".actions-bar__count");
    await count.filter({ hasText: "1.203 proxy" }).waitFor();
    check(await page.locator(".skeleton").isVisible(), "the rows' place shows them loading");
    check((await page.locator(".ptable").count()) === 0, "no rows yet");
    const sent = await page.evaluate(() => window.__fakeSent.map((m) => m.cmd));
    check(sent.filter((cmd) => cmd === "list_proxies").length === 1, `the page waits on the read the restore began: ${sent}`);

    await page.locator("#px-search").fill("P12");
    await page.waitForFunction(() => !document.querySelector(".actions-bar__count"));
    check(await page.locator(".skeleton").isVisible(), "the rows of the search loading");

    await page.evaluate(() => window.__releaseList());
    const found = Array.from({ length: 1204 }, (_, i) => `P${i + 1}`).filter((name) => name.includes("P12")).length;
    await count.filter({ hasText: new RegExp(`^${found} proxy$`) }).waitFor();
    await page.locator(".ptable tbody tr").first().waitFor();
    await page.locator("#px-search").fill("");
    await count.filter({ hasText: "1.204 proxy" }).waitFor();
    const said = (await timeline(page)).filter((e) => e.kind === "said" && / proxy$/.test(e.text)).map((e) => e.text);
    check(JSON.stringify(said) === JSON.stringify([`${found} proxy`, "1.204 proxy"]), `each count asked said once: ${said}`);
  });
}
