#!/usr/bin/env python3
"""Home's proxy picker used as a person uses it, at 1,000, 100,000 and 1,000,000 stored proxies: a real pointer
click (XTest, through xdotool under Xvfb) to the list painted, with the longest pause of kavrel's main loop and of
the page meanwhile; the start of a name typed in the open list, and on the closed picker, to that entry shown; an
arrow key on the closed picker to the next proxy shown. Beside them in the same run, their floors: the same click
on the quick settings button to its panel painted, and each figure at 1,000 proxies. The million is the store
scripts/bench makes once for its run; the others are made by the benchmarks' store builder. Printed by
scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL.
"""
import sys

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, MainLoop, arm_script, median, store, watched

SIZES = [1_000, 100_000, 1_000_000]
RUNS = 5
WATCH_S = 1.0  # how long the main loop is watched after each press or key

# Watches the page from now on (argv: what is awaited, a text it starts with).
ARM = arm_script("""
const [awaited, start] = arguments;
const inView = (e) => {
  const list = document.querySelector("#home-proxy-list");
  if (!e || !list) return false;
  const [a, b] = [e.getBoundingClientRect(), list.getBoundingClientRect()];
  return a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
};
const button = () => document.querySelector("#home-proxy");
// The marked entry as drawn (the button points at it a frame later).
const active = () => document.querySelector("#home-proxy-list .picker__opt.is-active");
// What the button shows (it also holds the closed picker's list for screen readers).
const value = () => button().querySelector(".picker__value").textContent;
const before = value();
const seen = {
  panel: () => document.querySelector(".quick__panel"),
  list: () => inView(active()),
  entry: () => inView(active()) && active().textContent.startsWith(start),
  chosen: () => value().startsWith(start),
  changed: () => value() !== before,
}[awaited];
""")


def timed(d, loop, awaited, start, act):
    """(ms from the press or key to the awaited change painted, kavrel's main loop's longest pause meanwhile, the
    page's longest pause)."""
    return watched(d, loop, ARM, WATCH_S, act, awaited, start)


def last_name(d):
    """The name of the last entry whose port is not the first of its server's (the store's lines give each server
    three ports in a row), so that its name's last character still moves the search: the open list's End shows
    it."""
    d.run("document.querySelector('#home-proxy').focus()")
    Driver.keys("space")
    d.wait_js("document.querySelector('#home-proxy-list')")
    Driver.keys("End")
    active = "document.querySelector('.picker__opt.is-active')"
    d.wait_js(f"{active}?.getAttribute('aria-posinset') === {active}?.getAttribute('aria-setsize')")
    name = d.run(f"return {active}.textContent").split(" · ")[0]
    while name.endswith(":1"):
        Driver.keys("Up")
        d.wait_js(f"!{active}.textContent.startsWith(arguments[0])", name)
        name = d.run(f"return {active}.textContent").split(" · ")[0]
    Driver.keys("Escape")
    d.wait_js("!document.querySelector('#home-proxy-list')")
    return name


def type_then(text):
    """Types all of text but its last character (a key every 30 ms), then returns the action that types that one."""
    Driver.type(text[:-1], 30)
    return lambda: Driver.type(text[-1])


def first_proxy(d, first):
    """Chooses the first proxy on the closed picker (Home) and waits until the choice is made: its entry and its
    line below the picker, as Home showed them first."""
    d.run("document.querySelector('#home-proxy').focus()")
    Driver.keys("Home")
    d.wait_js("document.querySelector('#home-proxy .picker__value').textContent === arguments[0]"
              " && document.querySelector('.hero__sel').textContent === arguments[1]", *first)


def started(kavrel, home):
    """kavrel on home's store, once Home shows its picker: (driver, the page's time then, the first proxy's
    entry and line below the picker, the main loop watch)."""
    d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
    d.wait_js(HOME_LOADED, seconds=300)
    listed = d.run("return performance.now()")
    first = d.run("return [document.querySelector('#home-proxy .picker__value').textContent,"
                  " document.querySelector('.hero__sel').textContent]")
    d.point_at("#home-proxy")  # the window focused for the keys
    return d, listed, first, MainLoop(d)


def rounds(kavrel, home):
    """RUNS rounds of each figure and its floor, with the index of names built."""
    figures = {k: [] for k in ("floor", "open", "open_main", "open_page", "type", "type_main", "type_page", "down",
                               "closed_type")}
    d, listed, first, loop = started(kavrel, home)
    try:
        idle = loop.longest(WATCH_S)
        name = last_name(d)
        d.wait_js("performance.getEntriesByName('home-type-ahead-ready').length > 0", seconds=120)
        ready = d.run("return performance.getEntriesByName('home-type-ahead-ready')[0].startTime") - listed
        for _ in range(RUNS):
            d.point_at(".quick__btn")
            figures["floor"].append(timed(d, loop, "panel", "", Driver.click_pointer)[0])
            Driver.keys("Escape")
            d.wait_js("!document.querySelector('.quick__panel')")
            # The list opened at the first proxy, so that the name is found at the far end.
            first_proxy(d, first)
            d.point_at("#home-proxy")
            for key, value in zip(("open", "open_main", "open_page"),
                                  timed(d, loop, "list", "", Driver.click_pointer)):
                figures[key].append(value)
            for key, value in zip(("type", "type_main", "type_page"), timed(d, loop, "entry", name, type_then(name))):
                figures[key].append(value)
            Driver.keys("Escape")
            d.wait_js("!document.querySelector('#home-proxy-list')")
            first_proxy(d, first)
            figures["down"].append(timed(d, loop, "changed", "", lambda: Driver.keys("Down"))[0])
            figures["closed_type"].append(timed(d, loop, "chosen", name, type_then(name))[0])
    finally:
        d.quit()
    return {k: median(v) for k, v in figures.items()}, {"idle_main": idle, "ready": ready, "name": name}


def straight_after(kavrel, home, name):
    """A fresh start: the list opened and the name typed as soon as the picker is there, while the index of names is
    still being built."""
    d, _, _, loop = started(kavrel, home)
    try:
        opened = timed(d, loop, "list", "", Driver.click_pointer)
        building = not d.run("return performance.getEntriesByName('home-type-ahead-ready').length > 0")
        typed = timed(d, loop, "entry", name, type_then(name))
    finally:
        d.quit()
    return {"first_open": opened, "early_type": typed, "building": building}


def bench(kavrel, count):
    with TemporaryHome(prefix="kavrel-bench-", ignore_cleanup_errors=True) as home:
        store(home, count)
        medians, once = rounds(kavrel, home)
        once.update(straight_after(kavrel, home, once["name"]))
    return medians, once


def main():
    kavrel = sys.argv[1]
    results = {count: bench(kavrel, count) for count in SIZES}
    floor = median([m["floor"] for m, _ in results.values()])
    base = results[SIZES[0]][0]
    of = f"of {RUNS}"
    print(f"Home's picker, used as a person uses it (medians of {RUNS} rounds, real pointer and keys under Xvfb):")
    for count, (m, once) in results.items():
        n = f"{count:,} proxies"
        print(f"  {n}, real click to the list painted: median {m['open']:.0f} ms {of} (target < 300 ms)")
        print(f"  {n}, longest pause of kavrel's main loop meanwhile: median {m['open_main']:.0f} ms {of} "
              f"(target < 100 ms)")
        print(f"  {n}, longest pause of the page meanwhile: median {m['open_page']:.0f} ms {of} (target < 100 ms)")
        print(f"  {n}, a name's start typed in the open list, last key to that entry shown: "
              f"median {m['type']:.0f} ms {of} (target < 300 ms)")
        print(f"  {n}, longest pause of kavrel's main loop while typing: median {m['type_main']:.0f} ms {of} "
              f"(target < 100 ms)")
        print(f"  {n}, longest pause of the page while typing: median {m['type_page']:.0f} ms {of} (target < 100 ms)")
        print(f"  {n}, Down on the closed picker to the next proxy shown: median {m['down']:.0f} ms {of} "
              f"(target < 100 ms)")
        print(f"  {n}, a name's start typed on the closed picker, last key to that proxy shown: "
              f"median {m['closed_type']:.0f} ms {of} (target < 100 ms)")
        first, early = once["first_open"], once["early_type"]
        print(f"  {n}, as soon as the picker is there: real click to the list painted: {first[0]:.0f} ms, one run "
              f"(target < 300 ms)")
        print(f"  {n}, as soon as the picker is there: a name's start typed, last key to that entry shown: "
              f"{early[0]:.0f} ms, one run (target < 300 ms)")
        print(f"    the index of names was {'still being built' if once['building'] else 'already built'} then (ready "
              f"{max(0, once['ready']):.0f} ms after the picker was seen); the longest pauses then: main loop "
              f"{max(first[1], early[1]):.0f} ms, page {max(first[2], early[2]):.0f} ms; the main loop idle: "
              f"{once['idle_main']:.0f} ms")
        if count != SIZES[0]:
            for name, key in (("click to the list painted", "open"), ("typed to that entry shown", "type"),
                              ("closed picker, Down", "down"), ("closed picker, typed", "closed_type")):
                print(f"    floor {n}, {name}: {base[key]:.0f} ms at {SIZES[0]:,} proxies, {m[key]:.0f} ms here")
    print(f"  floor, the same window's real click on the quick settings button to its panel painted: "
          f"{floor:.0f} ms")


if __name__ == "__main__":
    main()
