#!/usr/bin/env python3
"""A group chosen on the list page inside the real kavrel at 1,000,000 stored proxies in 10,000 groups (100 in each),
their names of 86 characters told apart by their ends only, with a real pointer click (XTest, through xdotool under
Xvfb) and real keys, RUNS times: from the click on the group drop-down to its list painted, from Return on a group
(End: the last; Home, Down: the first) to that group's rows painted, and the page's longest pause from the click to
its rows. The same with 12 groups beside it, for the floor. Printed by scripts/bench; never a test.

The proxies are SOCKS5 on loopback addresses at a closed port, made through the dispatcher (make_store).

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV [COUNT [GROUPS]] (by default 1,000,000 and
10,000).
"""
import sys
import time

from bench_group_menu import long_group
from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, arm_script, make_store, median, shown_at

COUNT = 1_000_000
GROUPS = 10_000
FLOOR_GROUPS = 12
RUNS = 5
OPEN_MS, ROWS_MS, PAUSE_MS = 500, 500, 200
LONGEST_S = 300
LIST = "#px-group-list [role=option]"  # the drop-down's open list
# The drop-down's groups read: its closed list's entry counts them.
GROUPS_READ = "document.querySelector('#px-group-marked [role=option]')?.getAttribute('aria-setsize') === String(arguments[0])"

# The list shows the chosen group alone: the drop-down reads it, no request runs, and every row drawn is in it. Beside
# it, the wall time of the frame after the drop-down's list first shows.
ARM = arm_script("""
const [group] = arguments;
const seen = () => document.querySelector("#px-group")?.value === group &&
  !document.querySelector(".table-wrap.is-loading") && document.querySelector(".ptable tbody tr") &&
  [...document.querySelectorAll(".ptable tbody td:nth-child(4)")].every((cell) => cell.textContent === group);
window.__listShown = null;
const opened = new MutationObserver(() => {
  if (!document.querySelector(LIST)) return;
  opened.disconnect();
  requestAnimationFrame(() => (window.__listShown = performance.timeOrigin + performance.now()));
});
opened.observe(document.documentElement, {childList: true, subtree: true});
""".replace("LIST", repr(LIST)))


def chosen(kavrel, home, groups):
    """Medians of RUNS of: ms from the click to the popup shown, ms from Return to the group's rows painted, the
    page's longest pause in ms from the click to them."""
    d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
    opened, shown, pauses = [], [], []
    try:
        d.wait_js(HOME_LOADED, seconds=LONGEST_S)
        d.go("proxies")
        d.wait_js(f"{GROUPS_READ} && document.querySelector('.ptable tbody tr')", groups + 1, seconds=LONGEST_S)
        for run in range(RUNS):
            # The last group, then the first, in turn: each run a choice that changes the rows.
            last = run % 2 == 0
            group = long_group(groups - 1 if last else 0)
            d.run(ARM, group)
            d.point_at("#px-group")
            clicked = time.time()
            Driver.click_pointer()
            d.wait_js("window.__listShown !== null", seconds=60)
            opened.append(d.run("return window.__listShown") - clicked * 1000)
            if last:
                Driver.keys("End")
            else:
                Driver.keys("Home", "Down")
            pressed = time.time()
            Driver.keys("Return")
            painted, pause = shown_at(d, LONGEST_S)
            shown.append((painted - pressed) * 1000)
            pauses.append(pause)
            d.wait_js(f"!document.querySelector({LIST!r})")
            time.sleep(0.5)
        return median(opened), median(shown), median(pauses)
    finally:
        d.quit()


def groups_of(count, groups):
    """groups of long names taking count proxies between them (the first ones one more when it does not divide)."""
    return [(long_group(i), count // groups + (1 if i < count % groups else 0)) for i in range(groups)]


def main():
    kavrel, kavrel_dev = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else COUNT
    groups = int(sys.argv[4]) if len(sys.argv) > 4 else GROUPS
    figures = {}
    for n in (groups, FLOOR_GROUPS):
        with TemporaryHome(prefix="kavrel-bench-", ignore_cleanup_errors=True) as home:
            make_store(kavrel_dev, home, count, groups_of(count, n))
            figures[n] = chosen(kavrel, home, n)
    print(f"A group chosen on the list page at {count:,} proxies in groups of {len(long_group(0))} characters, a real "
          f"click and keys (median of {RUNS}):")
    for n, (opened, shown, pause) in figures.items():
        print(f"  {n:,} groups, click to the list painted: {opened:.0f} ms (target < {OPEN_MS} ms)")
        print(f"  {n:,} groups, Return to the group's rows painted: {shown:.0f} ms (target < {ROWS_MS} ms)")
        print(f"  {n:,} groups, the page's longest pause from the click to its rows: {pause:.0f} ms "
              f"(target < {PAUSE_MS} ms)")

if __name__ == "__main__":
    main()
