#!/usr/bin/env python3
"""Proxy list figures inside the real kavrel with 10,000 stored proxies: navigation to the first page of rows
painted, and a search keystroke to the repaint. Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV.
"""
import sys

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, NAVIGATE, seed

COUNT = 10_000
RUNS = 5

# One keystroke in the search field: to the frame that shows it, and to the filtered rows painted (the page asks
# the back end after its typing pause).
KEYSTROKE = """
const done = arguments[0];
const field = document.querySelector("#px-search");
const before = document.querySelector(".ptable tbody tr")?.textContent;
const rowsChanged = new Promise((resolve) => {
  const observer = new MutationObserver(() => {
    if (document.querySelector(".ptable tbody tr")?.textContent === before) return;
    observer.disconnect();
    requestAnimationFrame(() => resolve(performance.now()));
  });
  observer.observe(document.querySelector(".table-wrap").parentElement,
                   {childList: true, subtree: true, characterData: true});
});
let start;
const echoed = new Promise((resolve) => {
  field.addEventListener("input", () => requestAnimationFrame(() => resolve(performance.now())), {once: true});
});
// In a task of its own, as a keystroke comes (see the harness's fill).
setTimeout(() => {
  start = performance.now();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, ":2");
  field.dispatchEvent(new Event("input", {bubbles: true}));
}, 0);
(async () => {
  const echo = (await echoed) - start;
  const painted = await rowsChanged;
  done({echo, rows: painted - start});
})();
"""

# The whole list over the bridge, as the page asks for it: the back end's share.
LIST_CALL = """
const done = arguments[0];
const start = performance.now();
window.webkit.messageHandlers.kavrel.postMessage({cmd: "list_proxies", args: {filter: {}}})
  .then((rows) => done({ms: performance.now() - start, rows: rows.length}));
"""


def median(xs):
    return sorted(xs)[len(xs) // 2]


def main():
    kavrel, kavrel_dev = sys.argv[1], sys.argv[2]
    with TemporaryHome(prefix="kavrel-bench-") as home:
        env = dict(private_env(home), LANGUAGE="vi")
        seed(home, COUNT)
        d = Driver(env, kavrel, offline_config(home))
        try:
            d.wait_js("document.querySelector('.app .page')")
            # The mark goes with the old document, so the wait ends only in the reloaded one.
            d.run("window.__beforeReload = true; localStorage.setItem('kavrel.page-size', '50'); location.reload();")
            d.wait_js(f"!window.__beforeReload && {HOME_LOADED}")
            figures = {"first": [], "call": [], "echo": [], "rows": []}
            for _ in range(RUNS):
                got = d.run_async(LIST_CALL)
                if got["rows"] != COUNT:
                    raise RuntimeError(f"the list holds {got['rows']} proxies")
                figures["call"].append(got["ms"])
                figures["first"].append(d.run_async(NAVIGATE))
                if d.count(".ptable tbody tr") != 50:
                    raise RuntimeError("the first page does not hold 50 rows")
                got = d.run_async(KEYSTROKE)
                figures["echo"].append(got["echo"])
                figures["rows"].append(got["rows"])
                d.fill("#px-search", "")
                d.run("location.hash = '#/';")
                d.wait_js(HOME_LOADED)
        finally:
            d.quit()

    def ms(name):
        return f"median {median(figures[name]):.0f} ms of {RUNS}"

    print(f"proxy list inside kavrel, {COUNT:,} stored proxies, page size 50:")
    print(f"  navigation to first rows painted: {ms('first')} (target < 300 ms)")
    print(f"    list_proxies of all {COUNT:,} answered over the bridge: {ms('call')}")
    print(f"  search keystroke to the repaint: {ms('echo')} (target < 50 ms)")
    print(f"  search keystroke to the filtered rows painted, 250 ms typing pause included: {ms('rows')}")


if __name__ == "__main__":
    main()
