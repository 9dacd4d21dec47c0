#!/usr/bin/env python3
"""The list page with every row on one page ("Tất cả") inside the real kavrel at 100,000 and 1,000,000 stored
proxies, beside the default page size (50) in the same run: a real pointer click (XTest, through xdotool under
Xvfb) on the navigation's list link to the first rows painted, with the longest pause of kavrel's main loop and of
the page meanwhile; the web process's anonymous memory held with the rows shown, and its peak;
"Tất cả" chosen with a real click on the size's drop-down and the keys, to its rows painted; and with "Tất cả", End
after a real click on a row to the last row painted, a real click on the head checkbox to the whole list counted as
chosen, and one on "Chép đã chọn" to the cap's refusal shown. Each size runs in a kavrel of its own, started with
that size stored. The million is the store scripts/bench makes once for its run. Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL [COUNT...] (by default 100,000 and 1,000,000).
"""
import sys
import time

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, MainLoop, Memory, arm_script, median, store, watched, web_process

SIZES = [100_000, 1_000_000]
RUNS = 3
WATCH_S = 3.0  # how long the main loop is watched after each press or key
# What the page holds is read in a kavrel of its own whose script engine collects its whole heap each time
# (JSC_useGenerationalGC=0): under the generational collector a list read before (the page's own last one, Home's)
# is dead text of about 250 MB each that waits in the old generation for a full collection an idle page may not get
# for minutes, so a read at a fixed moment found 300 MB or 1,050 MB for the same page of either size. The lowest value
# in SETTLE_S after the rows are shown is read; the times and the peak come from the sessions under the default
# collector.
HELD_ENV = {"JSC_useGenerationalGC": "0"}
SETTLE_S = 10

# Watches the page from now on (argv: what is awaited, the number of rows).
ARM = arm_script("""
const [awaited, count] = arguments;
const inside = (e, box) => {
  if (!e) return false;
  const [a, b] = [e.getBoundingClientRect(), box.getBoundingClientRect()];
  return a.top >= Math.max(0, b.top) - 0.5 && a.bottom <= Math.min(innerHeight, b.bottom) + 0.5;
};
const box = () => document.querySelector("main");
const seen = {
  rows: () => document.querySelector(".ptable tbody tr"),
  window: () => document.querySelector(".table-wrap--window .ptable tbody tr"),
  last: () => inside(document.querySelector(`.ptable tbody tr[aria-rowindex="${count + 1}"]:not(.is-held)`), box()),
  chosen: () => document.querySelector(".actions-bar__count")?.textContent.endsWith(`đã chọn ${count.toLocaleString("vi")}`),
  refused: () => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Chọn tối đa 10000 proxy")),
}[awaited];
""")


def timed(d, loop, awaited, count, act):
    """(ms from the press or key to the awaited change painted, the main loop's longest pause, the page's)."""
    return watched(d, loop, ARM, WATCH_S, act, awaited, count)


def session(kavrel, home, size, count):
    """A kavrel started with size stored: the medians of RUNS navigations, memory, End, and for size 50 "Tất cả"
    chosen by a click (which leaves it stored for the next start)."""
    d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
    figures = {}
    try:
        d.wait_js(HOME_LOADED, seconds=300)
        if size == "50":
            store_size(d, size)
        web = web_process(d.children()[0])
        memory = Memory(web)
        loop = MainLoop(d)
        rounds = []
        d.point_at(".nav__link[href='#/proxies']")
        for round_ in range(RUNS):
            rounds.append(timed(d, loop, "rows", count, Driver.click_pointer))
            if round_ < RUNS - 1:
                d.run("location.hash = '#/';")
                d.wait_js(HOME_LOADED, seconds=300)
        figures["first"], figures["first_main"], figures["first_page"] = (median([r[i] for r in rounds]) for i in range(3))
        if size == "all":
            d.point_at(".ptable tbody tr:nth-child(2) td.cell-server")
            Driver.click_pointer()
            figures["end"] = timed(d, loop, "last", count, lambda: Driver.keys("End"))
            d.point_at(".ptable thead input")
            figures["chosen"] = timed(d, loop, "chosen", count, Driver.click_pointer)
            d.point_at(".actions-bar__btns button:nth-child(4)")
            figures["copy"] = timed(d, loop, "refused", count, Driver.click_pointer)
        else:
            d.point_at("#px-page-size")
            Driver.click_pointer()
            time.sleep(0.5)
            Driver.keys("Down", "Down", "Down", "Down")
            figures["choose"] = timed(d, loop, "window", count, lambda: Driver.keys("Return"))
            d.wait_js("localStorage.getItem('kavrel.page-size') === 'all'")
        figures["peak_mb"] = memory.close()
    finally:
        d.quit()
    return figures


def store_size(d, size):
    """The page size stored and the window reloaded to Home."""
    # The mark goes with the old document, so the wait ends only in the reloaded one.
    d.run(f"window.__beforeReload = true; localStorage.setItem('kavrel.page-size', '{size}'); location.reload();")
    d.wait_js(f"!window.__beforeReload && {HOME_LOADED}", seconds=300)


def held(kavrel, home, size, count):
    """What the web process holds with size (see HELD_ENV), in MB: each of RUNS navigations from Home to the rows
    shown, and for "Tất cả" then with the whole list chosen by the head checkbox."""
    d = Driver(dict(private_env(home), LANGUAGE="vi", **HELD_ENV), kavrel, offline_config(home))
    shown, chosen = [], None
    try:
        d.wait_js(HOME_LOADED, seconds=300)
        store_size(d, size)
        memory = Memory(web_process(d.children()[0]))
        for round_ in range(RUNS):
            if round_ > 0:
                d.run("location.hash = '#/';")
                d.wait_js(HOME_LOADED, seconds=300)
            d.run("location.hash = '#/proxies';")
            d.wait_js("document.querySelector('.ptable tbody tr')", seconds=300)
            shown.append(memory.settled(SETTLE_S))
        if size == "all":
            d.point_at(".ptable thead input")
            Driver.click_pointer()
            d.wait_js(f"document.querySelector('.actions-bar__count')?.textContent.endsWith("
                      f"`đã chọn ${{({count}).toLocaleString('vi')}}`)", seconds=60)
            chosen = memory.settled(SETTLE_S)
        memory.close()
    finally:
        d.quit()
    return shown, chosen


def bench(kavrel, count):
    with TemporaryHome(prefix="kavrel-bench-", ignore_cleanup_errors=True) as home:
        store(home, count)
        got = {size: session(kavrel, home, size, count) for size in ("50", "all")}
        for size in ("50", "all"):
            shown, got[size]["chosen_mb"] = held(kavrel, home, size, count)
            got[size]["shown_mb"], got[size]["shown_each"] = median(shown), "/".join(f"{mb:.0f}" for mb in shown)
        return got


def main():
    kavrel, counts = sys.argv[1], [int(count) for count in sys.argv[2:]] or SIZES
    of = f"of {RUNS}"
    print(f"The list page with every row on one page (\"Tất cả\") beside 50 rows a page, real pointer and keys under "
          f"Xvfb (medians {of} navigations):")
    for count in counts:
        got = bench(kavrel, count)
        base, every = got["50"], got["all"]
        n = f"{count:,} proxies"
        print(f"  {n}, real click on the list link to the first rows painted: \"Tất cả\" median {every['first']:.0f} ms "
              f"{of}; 50 rows {base['first']:.0f} ms (target ≤ 1.5× 50 rows: {1.5 * base['first']:.0f} ms)")
        print(f"  {n}, longest pause meanwhile, \"Tất cả\": main loop {every['first_main']:.0f} ms, page "
              f"{every['first_page']:.0f} ms; 50 rows: {base['first_main']:.0f} ms, {base['first_page']:.0f} ms "
              f"(target ≤ 100 ms)")
        print(f"  {n}, web process anonymous memory held with the rows shown (every collection whole, lowest in "
              f"{SETTLE_S} s, median {of}, each): \"Tất cả\" {every['shown_mb']:.0f} MB ({every['shown_each']}; peak "
              f"{every['peak_mb']:.0f} MB); 50 rows {base['shown_mb']:.0f} MB ({base['shown_each']}; peak "
              f"{base['peak_mb']:.0f} MB) (target ≤ 50 rows + 100 MB: {base['shown_mb'] + 100:.0f} MB)")
        end = every["end"]
        print(f"  {n}, End after a real click on a row to the last row painted, \"Tất cả\": {end[0]:.0f} ms (longest "
              f"pause: main loop {end[1]:.0f} ms, page {end[2]:.0f} ms; with 50 rows a page the last row is "
              f"{count // 50:,} clicks on \"Trang sau\" away)")
        for what, key in (("the head checkbox's real click to the whole list counted as chosen", "chosen"),
                          ("\"Chép đã chọn\" clicked on it to the cap's refusal shown", "copy")):
            took = every[key]
            print(f"  {n}, \"Tất cả\", {what}: {took[0]:.0f} ms (longest pause: main loop {took[1]:.0f} ms, page "
                  f"{took[2]:.0f} ms)")
        print(f"  {n}, \"Tất cả\", web process anonymous memory held with the whole list chosen by the head "
              f"checkbox: {every['chosen_mb']:.0f} MB (target ≤ 50 rows + 100 MB: {base['shown_mb'] + 100:.0f} MB)")
        choose = base["choose"]
        print(f"  {n}, \"Tất cả\" chosen with a real click and the keys, Return to its rows painted: {choose[0]:.0f} ms "
              f"(longest pause: main loop {choose[1]:.0f} ms, page {choose[2]:.0f} ms)")


if __name__ == "__main__":
    main()
