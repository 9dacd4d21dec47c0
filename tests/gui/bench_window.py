#!/usr/bin/env python3
"""The window with a million stored proxies, each figure beside its floor in the same run: the list page's first
rows and a search keystroke's filtered rows against list_proxies run alone on the same store, Home's first paint
and its picker against the list page, and the web process's memory once the rows are shown. The store is the one
scripts/bench makes once for its run. Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV.
"""
import os
import sys
import time
import urllib.error

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, NAVIGATE, ListAlone, anonymous_mb, median, shared_store, web_process

COUNT = 1_000_000
RUNS = 5
SETTLE_S = 20
PAUSE_MS = 250  # the list page's typing pause
NARROW = "vma.a:2"  # one proxy (line 1,000 of the store's short lines)
BROAD = ":2"  # 333,333 proxies: every third line

# One keystroke in the search field: to the frame after the filtered rows are drawn (the first row or the count
# changes; the page asks the back end after its typing pause).
KEYSTROKE = """
const [text, done] = arguments;
const field = document.querySelector("#px-search");
const shown = () => document.querySelector(".ptable tbody tr")?.textContent + "|" +
  document.querySelector(".actions-bar [aria-live]")?.textContent;
const before = shown();
const observer = new MutationObserver(() => {
  if (shown() === before) return;
  observer.disconnect();
  requestAnimationFrame(() => done(performance.now() - start));
});
observer.observe(document.querySelector(".page"), {childList: true, subtree: true, characterData: true});
let start;
// In a task of its own, as a keystroke comes (see the harness's fill).
setTimeout(() => {
  start = performance.now();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, text);
  field.dispatchEvent(new Event("input", {bubbles: true}));
}, 0);
"""

# From the list page to Home: to the frame after Home is drawn, and to the frame after its picker is.
TO_HOME = """
const done = arguments[0];
const times = {};
const observer = new MutationObserver(() => {
  for (const [name, css] of [["paint", ".page--home .hero"], ["picker", ".page--home #home-proxy"]])
    if (!(name in times) && document.querySelector(css)) {
      times[name] = null;
      requestAnimationFrame(() => {
        times[name] = performance.now() - start;
        if (times.paint !== null && times.picker != null) {
          observer.disconnect();
          done(times);
        }
      });
    }
});
observer.observe(document, {childList: true, subtree: true});
const start = performance.now();
location.hash = "#/";
"""

# The wall-clock time (ms) at which Home's hero is first seen drawn, or null while it is not.
HOME_DRAWN = "return document.querySelector('.page--home .hero') ? performance.timeOrigin + performance.now() : null;"

# The list shown whole again after a search.
CLEARED = "document.querySelector('#px-search').value === '' && !document.querySelector('.table-wrap.is-loading')"


def started_ms(pid):
    """The wall-clock start of a process in ms: its start tick on the boot clock moved onto the wall clock."""
    with open(f"/proc/{pid}/stat") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    return (time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)) * 1000 + ticks * 1000 / os.sysconf("SC_CLK_TCK")


def start_to_home(d):
    """From kavrel's start to Home seen drawn (looked at every 10 ms)."""
    drawn = None
    while drawn is None:
        try:
            drawn = d.run(HOME_DRAWN)
        except urllib.error.HTTPError:
            pass  # the document is being replaced
        if drawn is None:
            time.sleep(0.01)
    return drawn - started_ms(d.children()[0])


def list_page_memory(d):
    """The web process's anonymous memory (MB) when the list page's rows are shown (from Home) and SETTLE_S later."""
    d.run_async(NAVIGATE)
    web = web_process(d.children()[0])
    shown = anonymous_mb(web)
    time.sleep(SETTLE_S)
    return shown, anonymous_mb(web)


def main():
    kavrel, kavrel_dev = sys.argv[1:3]
    figures = {k: [] for k in ("alone", "alone_narrow", "alone_broad", "first", "narrow", "broad", "home", "picker")}
    with TemporaryHome(prefix="kavrel-bench-") as floor_home, \
            TemporaryHome(prefix="kavrel-bench-") as home:
        shared_store(floor_home)
        shared_store(home)
        alone = ListAlone(kavrel_dev, floor_home)
        d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
        try:
            start = start_to_home(d)
            # The mark goes with the old document, so the wait ends only in the reloaded one.
            d.run("window.__beforeReload = true; localStorage.setItem('kavrel.page-size', '50'); location.reload();")
            d.wait_js(f"!window.__beforeReload && {HOME_LOADED}", seconds=300)
            # Alternating rounds: the command alone, then the window, on the same machine at the same time.
            for _ in range(RUNS):
                figures["alone"].append(alone.ms()[0])
                figures["alone_narrow"].append(alone.ms(NARROW)[0])
                figures["alone_broad"].append(alone.ms(BROAD)[0])
                figures["first"].append(d.run_async(NAVIGATE))
                for name, text in (("narrow", NARROW), ("broad", BROAD)):
                    figures[name].append(d.run_async(KEYSTROKE, text) - PAUSE_MS)
                    d.fill("#px-search", "")
                    d.wait_js(CLEARED, seconds=120)
                times = d.run_async(TO_HOME)
                figures["home"].append(times["paint"])
                figures["picker"].append(times["picker"])
                d.wait_js(HOME_LOADED, seconds=300)
            after_rounds = list_page_memory(d)
        finally:
            d.quit()
            alone.close()
        # The memory of a visit as a person makes it: kavrel started afresh, Home, then the list page.
        d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
        try:
            d.wait_js(HOME_LOADED, seconds=300)
            shown, settled = list_page_memory(d)
        finally:
            d.quit()

    m = {k: median(v) for k, v in figures.items()}
    of = f"of {RUNS}"
    print(f"the window with {COUNT:,} stored proxies (medians of {RUNS} alternating rounds):")
    print(f"  list page, navigation to first rows painted: median {m['first']:.0f} ms {of} "
          f"(floor {m['alone']:.0f} ms: list_proxies alone; goal ≤ 1.5× floor)")
    print(f"  search \"{NARROW}\" (1 row), keystroke to rows painted less the {PAUSE_MS} ms pause: "
          f"median {m['narrow']:.0f} ms {of} (target < 300 ms)")
    print(f"    floor, list_proxies alone with that search: {m['alone_narrow']:.0f} ms")
    print(f"  search \"{BROAD}\" (333,333 rows), keystroke to rows painted less the {PAUSE_MS} ms pause: "
          f"median {m['broad']:.0f} ms {of} (floor {m['alone_broad']:.0f} ms: list_proxies alone with that search; "
          f"goal ≤ 1.5× floor)")
    print(f"  Home, kavrel's start to Home drawn: {start:.0f} ms, one start (target < 1000 ms)")
    print(f"  Home, navigation to its first paint: median {m['home']:.0f} ms {of} (target < 1000 ms)")
    print(f"  Home, navigation to its picker drawn, after the list page's first rows: "
          f"median {m['picker'] - m['first']:.0f} ms {of} (target < 1000 ms)")
    print(f"    Home's picker drawn {m['picker']:.0f} ms after the navigation; the list page's first rows "
          f"{m['first']:.0f} ms after its own")
    print(f"  web process anonymous memory {SETTLE_S} s after the list page's rows are shown, from Home after a fresh "
          f"start: {settled:.0f} MB (target < 600 MB)")
    print(f"    when they are shown: {shown:.0f} MB; after the rounds above: {after_rounds[0]:.0f} MB when shown, "
          f"{after_rounds[1]:.0f} MB {SETTLE_S} s later (what the page let go is freed when the engine collects)")


if __name__ == "__main__":
    main()
