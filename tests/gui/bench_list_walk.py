#!/usr/bin/env python3
"""A session's walk through the proxy list inside the real kavrel under the default collector, at 100,000 and
1,000,000 stored proxies, with the window not composited, as kavrel paints it where there is no GPU, and composited,
as WebKitGTK does where there is one (software GL standing in): for WALK_S at least and at least VISITS rounds, the
list page (to its first rows painted), a search typed there (to the filtered rows shown) and cleared (to the whole list
shown again), every other round with every row on one page scrolled to its middle and its end (to the rows drawn there),
then Home (to its picker loaded). Each action comes PAUSE_S after the last one's result, as a person looks at what
an action shows before the next; a composited walk with no pause at all runs beside them for comparison. The web
process's resident memory (VmRSS, what a system monitor shows, with RssAnon) is sampled throughout: its peak, and
its value AFTER_S after the walk's end with the page left on the list; beside each visit's time to the first rows
and list_proxies timed alone on the same store. The web process's CPU time over the walk (and the part of it in
Mesa's software GL), and then a search typed KEY_GAP_MS a key: each key to the frame that shows it, and the CPU
time meanwhile. Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV [COUNT...] (by default 100,000 and
1,000,000; the million is the store scripts/bench makes once for its run).
"""
import sys
import time

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, CpuTime, ListAlone, Resident, cpu_text, median, store, web_process

SIZES = [100_000, 1_000_000]
WALK_S = 180
VISITS = 6
SEARCH = "ab"  # a part of the stored names ("abc.d:1"), so the filtered list is a strict part of the whole
# VmRSS at the peak and AFTER_S after the walk, at a person's pace.
TARGET_MB = {100_000: (400, 400), 1_000_000: (1000, 800)}
AFTER_S = 60
# With compositing on, actions sent back to back keep WebKit from collecting the page's garbage until the page
# rests, and the web process grows by that garbage meanwhile; the pause a person takes to see a result keeps the
# collections coming. The walk with no pause shows what a session without one holds.
PAUSE_S = 0.5
# (name, composited, pause before each action); the first is kavrel's mode where there is no GPU, beside which the
# others' CPU time is told; those at a person's pace hold the memory targets.
WALKS = (("not composited", False, PAUSE_S), ("composited", True, PAUSE_S),
         ("composited, actions back to back", True, 0.0))
# Typed into the list's search once the walk is over, a key every KEY_GAP_MS, as a person types.
TYPED = "abcdefghij" * 3
KEY_GAP_MS = 250
PAGE_SIZE_KEY = "kavrel.page-size"

# From Home to the list page: the time to the frame after the first row appears, kept in window.__shownMs.
NAVIGATE = """
window.__shownMs = null;
new MutationObserver((_, observer) => {
  if (!document.querySelector(".ptable tbody tr")) return;
  observer.disconnect();
  requestAnimationFrame(() => (window.__shownMs = performance.now() - start));
}).observe(document, {childList: true, subtree: true});
const start = performance.now();
location.hash = "#/proxies";
"""
COUNT = "return document.querySelector('.actions-bar__count')?.textContent ?? ''"
# Each key typed into the list's search: from its keydown to the frame after the field shows it, in window.__keyMs.
WATCH_KEYS = """
window.__keyMs = [];
const field = document.querySelector("#px-search");
let down = null;
field.addEventListener("keydown", () => (down = performance.now()));
field.addEventListener("input", () => {
  const at = down;
  requestAnimationFrame(() => setTimeout(() => window.__keyMs.push(performance.now() - at)));
});
"""
SETTLED = "!document.querySelector('.table-wrap.is-loading') && document.querySelector('.ptable tbody tr')"


def scroll_to(d, where):
    """The page's scroller moved to where (a fraction of its range), to the rows drawn there."""
    d.run("const m = document.querySelector('main'); m.scrollTop = (m.scrollHeight - m.clientHeight) * arguments[0];"
          "window.__drawnAt = null; requestAnimationFrame(() => requestAnimationFrame(() => (window.__drawnAt ="
          " document.querySelector('.ptable tbody tr:not(.is-held)')?.dataset.row ?? null)));", where)
    d.wait_js(f"window.__drawnAt !== null && ({SETTLED})", seconds=600)


def type_search(d, pid):
    """TYPED typed into the list's search by real keys: (each key's ms to the frame showing it, the web process's
    CpuTime.used meanwhile)."""
    d.run(WATCH_KEYS)
    d.pointer_click("#px-search")
    cpu = CpuTime(pid)
    d.type(TYPED, KEY_GAP_MS)
    d.wait_js(f"window.__keyMs.length >= {len(TYPED)}", seconds=60)
    return d.run("return window.__keyMs"), cpu.used()


def walk(kavrel, home, composited, pause):
    """(VmRSS and RssAnon at VmRSS's peak, RssAnon's peak, (VmRSS, RssAnon) AFTER_S after the walk, each visit's ms to
    the first rows, filter changes made, the web process's CPU time over the walk (CpuTime.used), type_search's
    figures, why the walk stopped early or None); sizes in MB."""
    d = Driver(dict(private_env(home, composited), LANGUAGE="vi"), kavrel, offline_config(home))
    visits, changes, memory, after, cpu, used, typed = [], 0, None, (0, 0), None, (0, 0, 0), ([], (0, 0, 0))
    try:
        d.wait_js(HOME_LOADED, seconds=600)
        memory = Resident(web_process(d.children()[0]))
        cpu = CpuTime(memory.pid)
        start = time.monotonic()
        while len(visits) < VISITS or time.monotonic() - start < WALK_S:
            every_row = len(visits) % 2 == 1
            time.sleep(pause)
            d.run("localStorage.setItem(arguments[0], arguments[1])", PAGE_SIZE_KEY, "all" if every_row else "50")
            d.run(NAVIGATE)
            d.wait_js("window.__shownMs !== null", seconds=600)
            visits.append(d.run("return window.__shownMs"))
            d.wait_js(SETTLED, seconds=600)
            whole = d.run(COUNT)
            if every_row:
                for where in (0.5, 1.0, 0.0):
                    time.sleep(pause)
                    scroll_to(d, where)
            for text in (SEARCH, ""):
                time.sleep(pause)
                before = d.run(COUNT)
                d.fill("#px-search", text)
                d.wait_js(f"({SETTLED}) && document.querySelector('.actions-bar__count')?.textContent "
                          f"!== {before!r}", seconds=600)
                changes += 1
            if d.run(COUNT) != whole:
                raise RuntimeError(f"the search cleared shows {d.run(COUNT)!r}, not {whole!r}")
            time.sleep(pause)
            d.run("location.hash = '#/';")
            d.wait_js(HOME_LOADED, seconds=600)
        used = cpu.used()
        d.run(NAVIGATE)
        d.wait_js(SETTLED, seconds=600)
        time.sleep(AFTER_S)
        after = memory.last()
        typed = type_search(d, memory.pid)
        return *memory.close(), after, visits, changes, used, typed, None
    except Exception as e:  # a walk that stops still tells how far it went and what it held
        return *(memory.close() if memory and memory.samples else (0, 0, 0)), after, visits, changes, \
            cpu.used() if cpu else used, typed, f"{type(e).__name__}: {e}"
    finally:
        d.quit()


def bench(kavrel, kavrel_dev, count):
    """Each mode's walk, and list_proxies alone in ms."""
    with TemporaryHome(prefix="kavrel-bench-", ignore_cleanup_errors=True) as home:
        store(home, count)
        alone = ListAlone(kavrel_dev, home)
        try:
            alone_ms = median([alone.ms()[0] for _ in range(3)])
        finally:
            alone.close()
        return {name: walk(kavrel, home, composited, pause) for name, composited, pause in WALKS}, alone_ms


def cpu_per_visit(walk_figures):
    """The CPU seconds a list visit took in a walk; None without a visit."""
    *_, visits, _, used, _, _ = walk_figures
    return used[0] / len(visits) if visits else None


def main():
    kavrel, kavrel_dev = sys.argv[1], sys.argv[2]
    counts = [int(count) for count in sys.argv[3:]] or SIZES
    print(f"A session's walk, default collector: list page, a search typed and cleared, every other time every row on "
          f"one page scrolled to its middle and end, Home, for {WALK_S} s and at least {VISITS} rounds, each action "
          f"{PAUSE_S} s after the last one's result unless said:")
    for count in counts:
        walks, alone_ms = bench(kavrel, kavrel_dev, count)
        for name, _, _ in WALKS:
            rss, anon, anon_peak, (after, after_anon), visits, changes, used, (keys, typing), stopped = walks[name]
            n = f"{count:,} proxies, {name}"
            paced = name != WALKS[2][0]
            peak_target, after_target = TARGET_MB.get(count, (None, None)) if paced else (None, None)
            if stopped:
                print(f"  {n}, the walk stopped after {len(visits)} list visits: {stopped}")
            if not visits:
                continue
            print(f"  {n}, web process VmRSS, peak over {len(visits)} list visits and {changes} filter changes: "
                  f"{rss:.0f} MB, RssAnon {anon:.0f} MB of it (RssAnon's own peak {anon_peak:.0f} MB)"
                  + (f" (target ≤ {peak_target} MB)" if peak_target else ""))
            if not stopped:
                print(f"  {n}, web process VmRSS {AFTER_S} s after the walk, the page on the list: {after:.0f} MB, "
                      f"RssAnon {after_anon:.0f} MB" + (f" (target ≤ {after_target} MB)" if after_target else ""))
            base = cpu_per_visit(walks[WALKS[0][0]])
            print(f"  {n}, web process over the walk: {cpu_text(used)}, {used[0] / len(visits):.2f} s a list visit"
                  + (f", {used[0] / len(visits) / base:.1f}× not composited" if base and name != WALKS[0][0] else ""))
            if keys:
                base_keys = walks[WALKS[1][0]][-2][0]
                print(f"  {n}, {len(keys)} keys typed into the search {KEY_GAP_MS} ms apart, each to the frame showing "
                      f"it: median {median(keys):.0f} ms, slowest {max(keys):.0f} ms"
                      + (f" (composited: median {median(base_keys):.0f} ms, slowest {max(base_keys):.0f} ms; target: "
                         f"no slower)" if name == WALKS[0][0] and base_keys else "")
                      + f"; web process meanwhile: {cpu_text(typing)}")
            print(f"  {n}, each visit to the first rows painted: first {visits[0]:.0f} ms, median "
                  f"{median(visits):.0f} ms, slowest {max(visits):.0f} ms (target ≤ 1.5× list_proxies alone "
                  f"{alone_ms:.0f} ms: {1.5 * alone_ms:.0f} ms)")
            print(f"    each visit: {'/'.join(f'{ms:.0f}' for ms in visits)} ms")


if __name__ == "__main__":
    main()
