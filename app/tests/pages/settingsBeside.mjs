// A setting whose save failed: its row's alert and its control (back at the saved value) in view together, at the
// bottom of the view where the alert pushes the control down, on a small window (760×520 with text at 125 % is 608×416
// of the page's px) and a common one.

/** How much of el is seen: inside the main area and above the navigation's bar where it lies over the page. */
function seenShare(el) {
  const r = el.getBoundingClientRect();
  const main = document.querySelector(".main").getBoundingClientRect();
  const nav = document.querySelector(".nav");
  const bar = nav.getBoundingClientRect();
  const bottom = Math.min(innerHeight, main.bottom, getComputedStyle(nav).position === "fixed" && bar.bottom >= innerHeight - 1 ? bar.top : innerHeight);
  const top = Math.max(0, main.top);
  const seen = Math.max(0, Math.min(r.bottom, bottom) - Math.max(r.top, top));
  return r.height > 0 ? seen / r.height : 0;
}

export async function settingsBesideTests({ run, check, base }) {
  const SIZES = [{ width: 608, height: 416 }, { width: 1024, height: 600 }];
  for (const size of SIZES)
    for (const id of ["#set-lan", "#set-autoconnect", "#set-rotate-dead", "#set-autocheck"]) {
      await run(`settings-beside-${size.width}-${id.slice(5)}`, { viewport: size }, async (page) => {
        await page.goto(`${base}/?data=readonly#/settings`);
        const control = page.locator(id);
        await control.waitFor();
        // The switch at the foot of the view, as a person scrolls down to it.
        await control.evaluate((el) => el.scrollIntoView({ block: "end" }));
        await control.focus();
        const before = await control.isChecked();
        await page.keyboard.press("Space");
        const row = page.locator(".set-row", { has: control });
        const alert = row.locator("[role=alert]");
        await alert.waitFor();
        await page.waitForFunction((sel) => !document.querySelector(sel).closest(".set-row").querySelector(".spinner"), id);
        check((await control.isChecked()) === before, "the switch back at its saved value");
        const shares = { alert: await alert.evaluate(seenShare), control: await control.evaluate(seenShare) };
        check(shares.alert === 1 && shares.control === 1, `the alert and its switch in view together: ${JSON.stringify(shares)}`);
      });
    }
}
