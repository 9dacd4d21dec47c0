#!/usr/bin/env python3
"""A session's walk through the proxy list inside the real kavrel under the default collector, at 100,000 and
1,000,000 stored proxies: for WALK_S at least and at least VISITS rounds, the list page (to its first rows painted),
a search typed there (to the filtered rows shown) and cleared (to the whole list shown again), then Home (to its
picker loaded). The web process's anonymous memory is sampled throughout; its peak is the figure, beside each
visit's time to the first rows and list_proxies timed alone on the same store. Printed by scripts/bench; never a
test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV [COUNT...] (by default 100,000 and
1,000,000; the million is the store scripts/bench makes once for its run).
"""
import sys
import time

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, ListAlone, Memory, median, store, web_process

SIZES = [100_000, 1_000_000]
WALK_S = 180
VISITS = 6
SEARCH = "ab"  # a part of the stored names ("abc.d:1"), so the filtered list is a strict part of the whole
TARGET_MB = {100_000: 400, 1_000_000: 1000}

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
SETTLED = "!document.querySelector('.table-wrap.is-loading') && document.querySelector('.ptable tbody tr')"


def walk(kavrel, home):
    """(peak MB, each visit's ms to the first rows, filter changes made, why the walk stopped early or None)."""
    d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
    visits, changes, memory = [], 0, None
    try:
        d.wait_js(HOME_LOADED, seconds=600)
        memory = Memory(web_process(d.children()[0]))
        start = time.monotonic()
        while len(visits) < VISITS or time.monotonic() - start < WALK_S:
            d.run(NAVIGATE)
            d.wait_js("window.__shownMs !== null", seconds=600)
            visits.append(d.run("return window.__shownMs"))
            d.wait_js(SETTLED, seconds=600)
            whole = d.run(COUNT)
            for text in (SEARCH, ""):
                before = d.run(COUNT)
                d.fill("#px-search", text)
                d.wait_js(f"({SETTLED}) && document.querySelector('.actions-bar__count')?.textContent "
                          f"!== {before!r}", seconds=600)
                changes += 1
            if d.run(COUNT) != whole:
                raise RuntimeError(f"the search cleared shows {d.run(COUNT)!r}, not {whole!r}")
            d.run("location.hash = '#/';")
            d.wait_js(HOME_LOADED, seconds=600)
        return memory.close(), visits, changes, None
    except Exception as e:  # a walk that stops still tells how far it went and what it held
        return (memory.close() if memory else 0), visits, changes, f"{type(e).__name__}: {e}"
    finally:
        d.quit()


def bench(kavrel, kavrel_dev, count):
    with TemporaryHome(prefix="kavrel-bench-", ignore_cleanup_errors=True) as home:
        store(home, count)
        alone = ListAlone(kavrel_dev, home)
        try:
            alone_ms = median([alone.ms()[0] for _ in range(3)])
        finally:
            alone.close()
        return (*walk(kavrel, home), alone_ms)


def main():
    kavrel, kavrel_dev = sys.argv[1], sys.argv[2]
    counts = [int(count) for count in sys.argv[3:]] or SIZES
    print(f"A session's walk, default collector: list page, a search typed and cleared, Home, for {WALK_S} s and "
          f"at least {VISITS} rounds:")
    for count in counts:
        peak, visits, changes, stopped, alone_ms = bench(kavrel, kavrel_dev, count)
        n = f"{count:,} proxies"
        target = TARGET_MB.get(count)
        if stopped:
            print(f"  {n}, the walk stopped after {len(visits)} list visits: {stopped}")
        if not visits:
            continue
        print(f"  {n}, web process anonymous memory, peak over {len(visits)} list visits and {changes} filter "
              f"changes: {peak:.0f} MB" + (f" (target ≤ {target} MB)" if target else ""))
        print(f"  {n}, each visit to the first rows painted: first {visits[0]:.0f} ms, median {median(visits):.0f} ms, "
              f"slowest {max(visits):.0f} ms (target ≤ 1.5× list_proxies alone {alone_ms:.0f} ms: "
              f"{1.5 * alone_ms:.0f} ms)")
        print(f"    each visit: {'/'.join(f'{ms:.0f}' for ms in visits)} ms")


if __name__ == "__main__":
    main()
