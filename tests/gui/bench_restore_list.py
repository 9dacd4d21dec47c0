#!/usr/bin/env python3
"""The list page opened right after a restore of 1,000,000 proxies into a list of a few, inside the real kavrel as a
user runs it (the window composited, real keys and pointer clicks through XTest under Xvfb): the backup file chosen
through the file dialog, its restore started by Return on "Khôi phục", and as soon as its result is drawn a real
click on the navigation's list link. From that click to the list's count painted ("1.000.005 proxy"), and to its
first rows, while the page's whole list is still being read again after the restore. Each run is a kavrel of its
own on a fresh store. Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV [COUNT].
"""
import os
import sys
import tempfile
import time

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, make_store, median
from progress_heard_atspi_test import choose_backup, write_backup

COUNT = 1_000_000
FEW = 5  # the list the restore goes into
RUNS = 3
LONGEST_S = 900  # no wait is longer (a restore of a million on a loaded machine)
TARGET_MS = 500

# Notes in the page's own clock when the list's count and its first row are first painted, from now on.
ARM = """
const [count] = arguments;
const line = `${count.toLocaleString("vi")} proxy`;
const seen = window.__seen = {};
const looks = {
  count: () => /^\\d/.test(document.querySelector(".actions-bar__count")?.textContent ?? "") &&
    document.querySelector(".actions-bar__count").textContent.split(" ·")[0] === line,
  rows: () => document.querySelector(".ptable tbody tr"),
};
const observer = new MutationObserver(() => {
  for (const [what, look] of Object.entries(looks))
    if (!(what in seen) && look()) {
      seen[what] = null;
      requestAnimationFrame(() => (seen[what] = performance.timeOrigin + performance.now()));
    }
  if (Object.keys(seen).length === Object.keys(looks).length) observer.disconnect();
});
observer.observe(document.documentElement, {childList: true, subtree: true, attributes: true, characterData: true});
"""
# The page's state when an awaited change never came.
SHOWN = ("return [document.querySelector('.actions-bar__count')?.textContent, "
         "document.querySelector('.skeleton')?.getAttribute('aria-label')]")


def restore_then_list(kavrel, kavrel_dev, backup, count):
    """One run: (ms from the click on the list link to the count painted, to the first rows painted); None for one
    that never came, with what the page showed instead."""
    with TemporaryHome(prefix="kavrel-bench-") as home:
        make_store(kavrel_dev, home, FEW)
        d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home) + ["--open", backup])
        try:
            d.wait_js(HOME_LOADED, seconds=LONGEST_S)
            choose_backup(d, count, seconds=LONGEST_S)
            Driver.keys("Return")
            d.wait_js("document.querySelector('.restore-result')", seconds=LONGEST_S)
            d.run(ARM, count + FEW)
            d.point_at(".nav__link[href='#/proxies']")
            clicked = time.time() * 1000
            Driver.click_pointer()
            try:
                d.wait_js("Object.values(window.__seen).filter((t) => t !== null).length === 2", seconds=LONGEST_S)
            except AssertionError:
                print(f"  never shown; the page showed: {d.run(SHOWN)}")
            seen = d.run("return window.__seen")
            return tuple(seen.get(what) - clicked if seen.get(what) else None for what in ("count", "rows"))
        finally:
            d.quit()


def main():
    kavrel, kavrel_dev = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else COUNT
    with tempfile.TemporaryDirectory(prefix="kavrel-backup-") as folder:
        backup = os.path.join(folder, "sao-luu.json")
        write_backup(backup, count)
        runs = [restore_then_list(kavrel, kavrel_dev, backup, count) for _ in range(RUNS)]
    n = f"{count:,} proxies restored into {FEW}"
    for i, what in enumerate(("the count painted", "the first rows painted")):
        each = [r[i] for r in runs if r[i] is not None]
        shown = ", ".join(f"{ms:.0f}" for ms in each)
        missed = len(runs) - len(each)
        middle = f"median {median(each):.0f} ms" if each else "never"
        target = f" (target < {TARGET_MS} ms)" if i == 0 else ""
        print(f"  {n}, the list link clicked as the result shows, to {what}: {middle}{target} ({shown} ms"
              + (f"; {missed} never" if missed else "") + ")")


if __name__ == "__main__":
    main()
