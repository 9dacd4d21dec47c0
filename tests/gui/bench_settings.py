#!/usr/bin/env python3
"""Settings inside the real kavrel at 10,000 groups of 86 characters (one proxy in each) told apart by their ends only,
beside 12 groups: a switch clicked, the mode card clicked and a rotation group chosen (its drop-down opened with a
click, End or Home, then Return), with a real pointer and real keys (XTest, through xdotool under Xvfb), RUNS times
each: from the click (Return for the group) to the control's new state painted, and to its save answered and painted,
and the page's longest pause meanwhile. Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV [GROUPS].
"""
import sys
import time

from bench_group_menu import long_group, seed_groups
from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, PROBE_HEAD, median

GROUPS = 10_000
FLOOR_GROUPS = 12
RUNS = 5
ANSWER_MS, PAUSE_MS = 300, 200
SAVING = "[aria-labelledby=set-conn] .spinner"  # a save still running

# The page watched from the call on: its longest pause, the wall time of the frame after state() first holds, and of
# the frame after the save that followed has answered (its mark came and went) with state() still holding.
WATCH_TAIL = """
const state = () => STATE;
probe.state = null;
let saving = false;
const observer = new MutationObserver(() => {
  const now = state();
  if (now && probe.state === null) {
    probe.state = 0;
    requestAnimationFrame(() => (probe.state = performance.timeOrigin + performance.now()));
  }
  if (document.querySelector(SAVING)) saving = true;
  else if (saving && now) {
    observer.disconnect();
    requestAnimationFrame(() => (probe.shown = {at: performance.now(), wall: performance.timeOrigin + performance.now()}));
  }
});
observer.observe(document.documentElement, {childList: true, subtree: true, attributes: true, characterData: true});
""".replace("SAVING", repr(SAVING))


def watch(state_js):
    return PROBE_HEAD + WATCH_TAIL.replace("STATE", state_js)


def timed(d, state_js, act, *args):
    """Arms the watch for state_js (a script expression over arguments), runs act, and gives (ms to the new state
    painted, ms to the save answered and painted, the page's longest pause in ms), from act."""
    d.run(watch(state_js), *args)
    start = time.time() * 1000
    act()
    d.wait_js("window.__probe.shown !== null && window.__probe.state > 0", seconds=120)
    probe = d.run("return window.__probe")
    return probe["state"] - start, probe["shown"]["wall"] - start, probe["pause"]


def measured(kavrel, home, groups):
    """For the switch, the mode card and the rotation group: the medians of RUNS of (ms to the state painted, ms to
    the save answered, the longest pause)."""
    d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
    figures = {"switch": [], "mode card": [], "rotation group": []}
    try:
        d.wait_js(HOME_LOADED, seconds=300)
        d.go("settings", ".app .page .card")
        d.wait_js("document.querySelector('#set-rotate-group-marked [role=option]')?.getAttribute('aria-setsize')"
                  " === arguments[0]", str(groups + 1), seconds=300)
        for run in range(RUNS):
            on = d.run("return document.querySelector('#set-lan').checked")
            d.point_at("#set-lan")
            figures["switch"].append(timed(d, "document.querySelector('#set-lan').checked === arguments[0]",
                                           Driver.click_pointer, not on))
            time.sleep(0.5)

            mode = "systemProxy" if run % 2 == 0 else "tun"
            d.point_at(f".set-mode label:nth-of-type({2 if mode == 'systemProxy' else 1})")
            figures["mode card"].append(timed(
                d, "document.querySelector(`input[name=set-mode][value=${arguments[0]}]`).checked",
                Driver.click_pointer, mode))
            time.sleep(0.5)

            # The last group, then every group, in turn.
            last = run % 2 == 0
            d.pointer_click("#set-rotate-group")
            d.wait_js("document.querySelector('#set-rotate-group-list [role=option]')", seconds=60)
            Driver.keys("End" if last else "Home")
            value = long_group(groups - 1) if last else ""
            figures["rotation group"].append(timed(
                d, "document.querySelector('#set-rotate-group').value === arguments[0]"
                " && !document.querySelector('#set-rotate-group-list')", lambda: Driver.keys("Return"), value))
            time.sleep(0.5)
        return {name: tuple(median([f[i] for f in runs]) for i in range(3)) for name, runs in figures.items()}
    finally:
        d.quit()


def main():
    kavrel, kavrel_dev = sys.argv[1], sys.argv[2]
    groups = int(sys.argv[3]) if len(sys.argv) > 3 else GROUPS
    figures = {}
    for n in (groups, FLOOR_GROUPS):
        with TemporaryHome(prefix="kavrel-bench-") as home:
            seed_groups(kavrel_dev, home, n, long_group)
            figures[n] = measured(kavrel, home, n)
    print(f"Settings with groups of {len(long_group(0))} characters, a real click or keys (median of {RUNS}):")
    for n, by_control in figures.items():
        for name, (state, answered, pause) in by_control.items():
            print(f"  {n:,} groups, {name}, to its new state painted: {state:.0f} ms (target < {ANSWER_MS} ms)")
            print(f"  {n:,} groups, {name}, to its save answered and painted: {answered:.0f} ms "
                  f"(target < {ANSWER_MS} ms)")
            print(f"  {n:,} groups, {name}, the page's longest pause: {pause:.0f} ms (target < {PAUSE_MS} ms)")


if __name__ == "__main__":
    main()
