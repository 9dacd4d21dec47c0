// Home's proxy picker driven as a person drives it, with the mouse and the keyboard, against the simulation's twelve
// proxies (the last one used, "Mỹ Los Angeles", chosen) and against a host answering with 300,000 proxies.

/** Chooses a proxy on Home as a person does: a click on the picker, the start of its entry typed, Enter. */
export async function pickProxy(page, typed) {
  const picker = page.locator("#home-proxy");
  await picker.click();
  await page.locator("#home-proxy-list").waitFor();
  await page.keyboard.type(typed);
  await page.waitForFunction(
    (start) => document.querySelector(".picker__opt.is-active")?.textContent.toLowerCase().startsWith(start.toLowerCase()),
    typed,
  );
  await page.keyboard.press("Enter");
  await page.locator("#home-proxy-list").waitFor({ state: "detached" });
}

/** What the picker shows and tells assistive technology. */
function pickerState() {
  const button = document.querySelector("#home-proxy");
  const list = document.querySelector("#home-proxy-list");
  const active = button.getAttribute("aria-activedescendant");
  const options = [...document.querySelectorAll("#home-proxy-list [role=option]")];
  return {
    value: button.value,
    shown: button.querySelector(".picker__value").textContent,
    expanded: button.getAttribute("aria-expanded"),
    focused: document.activeElement === button,
    open: list !== null,
    active: active ? document.getElementById(active)?.textContent ?? "missing" : null,
    selected: options.filter((o) => o.getAttribute("aria-selected") === "true").map((o) => o.id),
    activeInView: (() => {
      const el = active && document.getElementById(active);
      if (!el || !list) return null;
      const [a, b] = [el.getBoundingClientRect(), list.getBoundingClientRect()];
      return a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
    })(),
  };
}

const LA = "Mỹ Los Angeles · VLESS · US";

/** Waits until the button points at the open list's marked entry, which it does a frame after drawing it. */
const pointed = (page) =>
  page.waitForFunction(() => {
    const marked = document.querySelector("#home-proxy-list .picker__opt.is-active");
    return marked && document.querySelector("#home-proxy").getAttribute("aria-activedescendant") === marked.id;
  });

export async function pickerTests({ run, check, shot, base }) {
  const state = (page) => page.evaluate(pickerState);
  const press = async (page, ...keys) => {
    for (const key of keys) await page.keyboard.press(key);
  };

  // Each case starts on Home with the chosen proxy 3 and ends with what the picker shows.
  const CASES = [
    {
      name: "a click opens the list at the chosen proxy",
      act: (page) => page.locator("#home-proxy").click(),
      want: { value: "3", open: true, expanded: "true", active: LA, activeInView: true },
    },
    {
      name: "typing in the open list finds an entry by its start",
      act: async (page) => {
        await page.locator("#home-proxy").click();
        await page.keyboard.type("nhật t");
      },
      want: { value: "3", open: true, active: "Nhật Tokyo · Trojan · JP", activeInView: true },
    },
    {
      name: "one letter again steps through the entries that start with it",
      act: async (page) => {
        await page.locator("#home-proxy").click();
        await page.keyboard.type("vvv");
      },
      want: { value: "3", open: true, active: "VN Hà Nội 01 · HTTP · VN" },
    },
    {
      name: "arrows and Page Down move in the open list",
      act: async (page) => {
        await page.locator("#home-proxy").click();
        await press(page, "ArrowDown", "ArrowDown", "ArrowUp", "PageDown");
      },
      want: { value: "3", open: true, active: "Pháp VLESS Reality · VLESS", activeInView: true },
    },
    {
      name: "End, then Home and Page Up stop at the first entry",
      act: async (page) => {
        await page.locator("#home-proxy").click();
        await press(page, "End", "Home", "PageUp", "ArrowUp");
      },
      want: { value: "3", open: true, active: "VN Hà Nội 01 · HTTP · VN", activeInView: true },
    },
    {
      name: "Enter chooses the marked entry and closes",
      act: async (page) => {
        await page.locator("#home-proxy").click();
        await press(page, "ArrowDown", "Enter");
      },
      want: { value: "4", shown: "Mỹ New York · HTTPS · US", open: false, expanded: "false", sel: "198.51.100.44:3129" },
    },
    {
      name: "Escape closes without a change",
      act: async (page) => {
        await page.locator("#home-proxy").click();
        await press(page, "ArrowDown", "ArrowDown", "Escape");
      },
      want: { value: "3", shown: LA, open: false, expanded: "false" },
    },
    {
      name: "a click elsewhere closes without a change",
      act: async (page) => {
        await page.locator("#home-proxy").click();
        await press(page, "ArrowDown");
        await page.locator(".hero__state").click();
      },
      want: { value: "3", open: false, focused: false },
    },
    {
      name: "a click on an entry chooses it",
      act: async (page) => {
        await page.locator("#home-proxy").click();
        await page.locator("#home-proxy-list [role=option]", { hasText: "Singapore SS" }).click();
      },
      want: { value: "6", shown: "Singapore SS · Shadowsocks · SG", open: false },
    },
    {
      name: "a dead entry says so and can be chosen",
      act: async (page) => {
        await page.locator("#home-proxy").click();
        await page.keyboard.type("thái");
        await press(page, "Enter");
      },
      want: { value: "8", shown: "Thái Lan 03 · SOCKS5 · chết", open: false, sel: "198.51.100.88:1080" },
    },
    {
      name: "on the closed picker arrows step and typing finds",
      act: async (page) => {
        await page.locator("#home-proxy").focus();
        await press(page, "ArrowDown", "ArrowDown");
        await page.waitForFunction(() => document.querySelector("#home-proxy").value === "5");
        await page.keyboard.type("hàn q");
      },
      // The button points at the shown entry, so that a reader hears each step on the closed picker too.
      want: { value: "7", shown: "Hàn Quốc VMess · VMess · KR · chết", active: "Hàn Quốc VMess · VMess · KR · chết", open: false, focused: true },
    },
    {
      name: "Space opens the closed picker and Alt+Up chooses",
      act: async (page) => {
        await page.locator("#home-proxy").focus();
        await press(page, "Space", "ArrowUp", "Alt+ArrowUp");
      },
      want: { value: "2", open: false, focused: true },
    },
  ];
  for (const [i, c] of CASES.entries()) {
    await run(`home-picker-${i + 1}`, {}, async (page) => {
      await page.goto(`${base}/#/`);
      await page.locator("#home-proxy:not([disabled])").waitFor();
      check((await state(page)).open === false, `${c.name}: closed at first`);
      await c.act(page);
      let got;
      const want = Object.entries(c.want).filter(([k]) => k !== "sel");
      for (let tries = 0; tries < 50; tries++) {
        got = await state(page);
        if (want.every(([k, v]) => got[k] === v)) break;
        await page.waitForTimeout(40);
      }
      check(want.every(([k, v]) => got[k] === v), `${c.name}: ${JSON.stringify(got)}`);
      check(got.focused === (c.want.focused ?? true), `${c.name}: focus stays on the picker`);
      if (got.open) check(got.selected.length === 1, `${c.name}: one entry marked selected: ${got.selected}`);
      if (c.want.sel) check((await page.locator(".hero__sel").innerText()).includes(c.want.sel), `${c.name}: the chosen server below`);
    });
  }

  // Connected, steps with the keys on the closed picker show each proxy at once and switch the connection once,
  // to the one reached when the keys rest; a click in the open list switches at once.
  await run("home-picker-steps-connected", {}, async (page) => {
    await page.goto(`${base}/?mock=connected#/`);
    await page.locator(".hero--connected").waitFor();
    const picker = page.locator("#home-proxy:not([disabled])");
    await picker.focus();
    const start = await picker.evaluate((e) => Number(e.value));
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    const stepped = await state(page);
    check(stepped.value === String(start + 3) && !stepped.open, `shown at once: ${JSON.stringify(stepped)}`);
    const switches = page.locator(".toast", { hasText: "Đang chuyển sang" });
    await switches.first().waitFor();
    await page.waitForTimeout(700);
    const texts = await switches.allInnerTexts();
    check(texts.length === 1, `one switch, to the proxy reached: ${texts.join(" | ")}`);
    check(texts[0].includes(stepped.shown.split(" · ")[0]), `to ${stepped.shown}: ${texts[0]}`);
  });

  // The list draws the entries in view only, in list order, each valued by its row's id.
  await run("home-picker-in-view", {}, async (page) => {
    await page.goto(`${base}/#/`);
    await page.locator("#home-proxy").click();
    const drawn = () =>
      page.locator("#home-proxy-list [role=option]:not(.picker__opt--away)").evaluateAll((all) =>
        all.map((o) => [o.id, o.getAttribute("aria-posinset"), o.getAttribute("aria-setsize")].join(" ")),
      );
    const first = await drawn();
    check(first.length <= 9, `only the entries in view are drawn: ${first.length}`);
    check(first.every((d, i) => d === `home-proxy-opt-${i + 1} ${i + 1} 12`), `in list order, valued by id: ${first}`);
    await page.keyboard.press("End");
    const last = await drawn();
    check(last.at(-1) === "home-proxy-opt-12 12 12", `the end reached: ${last}`);
    await shot(page, "home-picker-open");
  });

  // Right to left, in Arabic: the list opens under its button, its entries start at the right, keys work the same.
  await run("home-picker-rtl", {}, async (page) => {
    await page.goto(`${base}/?lang=ar#/`);
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    await page.locator("#home-proxy").click();
    await page.keyboard.type("hàn");
    await pointed(page);
    const got = await state(page);
    check(got.active?.startsWith("Hàn Quốc VMess · VMess · KR · ") && !got.active.includes("chết"), `found, dead in Arabic: ${got.active}`);
    const geometry = await page.evaluate(() => {
      const button = document.querySelector("#home-proxy").getBoundingClientRect();
      const list = document.querySelector("#home-proxy-list").getBoundingClientRect();
      const entry = document.querySelector("#home-proxy-list .is-active");
      const range = document.createRange();
      range.selectNodeContents(entry);
      const textBox = range.getBoundingClientRect();
      return { sameWidth: Math.abs(button.left - list.left) < 1 && Math.abs(button.right - list.right) < 1,
        startsRight: list.right - textBox.right < 20 && textBox.left - list.left > 40, dir: getComputedStyle(entry).direction };
    });
    check(geometry.sameWidth && geometry.startsRight && geometry.dir === "rtl", `right to left: ${JSON.stringify(geometry)}`);
    await shot(page, "home-picker-rtl");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#home-proxy").value === "7");
  });

  // A host answering with 300,000 proxies: the list opens scrolled to the chosen one far down, the end and the
  // wheel reach where the list is taller than a browser lays out, and typing finds the last name.
  await run("home-picker-large", {}, async (page) => {
    const count = 300_000;
    await page.addInitScript(hostWithManyProxies, count);
    await page.goto(`${base}/#/`);
    await page.locator("#home-proxy:not([disabled])").waitFor({ timeout: 60_000 });
    const chosen = manyEntry(count / 10);
    check((await state(page)).shown === chosen, `the last used proxy: ${(await state(page)).shown}`);
    await page.locator("#home-proxy").click();
    await pointed(page);
    let got = await state(page);
    check(got.active === chosen && got.activeInView, `opened at the chosen one: ${JSON.stringify(got)}`);
    await page.keyboard.press("End");
    await pointed(page);
    got = await state(page);
    check(got.active === manyEntry(count - 1) && got.activeInView, `the end: ${JSON.stringify(got)}`);
    await page.locator("#home-proxy-list").hover();
    await page.mouse.wheel(0, -3 * 36);
    await page.waitForFunction(() => document.querySelector("#home-proxy-list [aria-posinset='299997']"));
    await page.keyboard.type("socks5 10.0.1.2:");
    await page.waitForFunction(() => document.querySelector(".picker__opt.is-active")?.textContent.startsWith("socks5 10.0.1.2:"));
    await pointed(page);
    got = await state(page);
    check(got.activeInView, `the found entry in view: ${JSON.stringify(got)}`);
    await page.keyboard.press("Escape");
  });
}

const manyServer = (i) => `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`;
/** The entry of row i of hostWithManyProxies's list. */
const manyEntry = (i) => `socks5 ${manyServer(i)}:1 · SOCKS5${i % 7 === 6 ? " · VN · chết" : ""}`;

/** A stand-in host whose list holds count proxies named "socks5 10.a.b.c:1", every seventh dead, in pieces of a
 * thousand rows as kavrel sends them in parts; the last used one is a tenth of the way down. */
function hostWithManyProxies(count) {
  const rows = [];
  for (let i = 0; i < count; i++) {
    const server = `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`;
    rows.push(JSON.stringify({
      id: i + 1, name: `socks5 ${server}:1`, kind: "socks5", server, port: 1, group: null, note: null,
      alive: i % 7 === 6 ? false : null, latencyMs: null, exitIp: null, countryCode: i % 7 === 6 ? "vn" : null,
      checkedAt: null, hasIpChangeLink: false, ipChangeHost: null,
    }));
  }
  const pieces = [];
  for (let i = 0; i < rows.length; i += 1000) pieces.push((i ? "" : "[") + rows.slice(i, i + 1000).join(",") + (i + 1000 < rows.length ? "," : "]"));
  const status = {
    state: "disconnected", mode: null, proxyId: null, proxyName: null, since: null, error: null, killSwitchActive: false,
    serviceInstalled: true, serviceRunning: true, exitIp: null, nextRotationAt: null, rotationError: null, rotating: false,
  };
  const settings = {
    mode: "systemProxy", ipv6: "block", bypassLan: true, dns: "cloudflare", killSwitch: true, autostart: false,
    autoConnect: false, lastProxyId: Math.floor(count / 10) + 1, theme: "system", language: "vi", lastSeenVersion: "1.10.0",
    autoCheckUpdate: false, rotateEnabled: false, rotateMinutes: 10, rotateGroup: null, rotateOrder: "sequential",
    rotateSkipDead: true, rotateUseIpLink: false, hotkeys: true, routing: { mode: "all", rules: [], bypass: [] },
  };
  const answers = {
    lock_status: { enabled: false, locked: false, waitSeconds: 0, language: "vi", theme: "system" },
    platform_info: { os: "linux", vpnPermission: true }, get_status: status, get_settings: settings, app_version: "1.10.0",
    current_ip: { ip: "203.0.113.45", countryCode: "VN", country: "Việt Nam", city: "Hà Nội", org: "VNPT", error: null },
  };
  window.webkit = {
    messageHandlers: {
      kavrel: {
        postMessage(message) {
          if (message.cmd === "list_proxies") return Promise.resolve(pieces);
          if (message.cmd in answers) return Promise.resolve(message.raw ? [JSON.stringify(answers[message.cmd])] : answers[message.cmd]);
          return Promise.reject(new Error("Lệnh chưa có: " + message.cmd));
        },
      },
    },
  };
}
