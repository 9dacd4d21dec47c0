#!/usr/bin/env python3
"""The list page's group drop-down inside the real kavrel with 10,000 groups (one proxy in each): a real pointer
click (XTest, through xdotool under Xvfb) on the drop-down, with the longest pause of kavrel's main loop in the
WATCH_S after it, medians of RUNS, each closed again with Escape; and the same click with no group, for the floor.
Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV [GROUPS].
"""
import json
import os
import subprocess
import sys
import tempfile
import time

from harness import Driver, offline_config, private_env
from list_bench import DATA, HOME_LOADED, SEAL_KEY, MainLoop, home_env, median

GROUPS = 10_000
RUNS = 5
WATCH_S = 2.0


def seed_groups(kavrel_dev, home, count):
    """count proxies, each in a group of its own, added through the dispatcher as the add dialog adds them."""
    lines = "".join(
        "add_proxy " + json.dumps({"form": {"name": f"p{i}", "kind": "socks5", "server": f"10.{i // 65536}.{i // 256 % 256}.{i % 256}",
                                            "port": 1080, "username": None, "password": None,
                                            "group": f"Nhóm {i:05d}", "note": None}}) + "\n"
        for i in range(count))
    subprocess.run([kavrel_dev, "invoke", "--data", os.path.join(home, DATA), "--seal-key",
                    os.path.join(home, SEAL_KEY)], input=lines, text=True, check=True, stdout=subprocess.DEVNULL,
                   env=home_env(os.environ, home))


def opened(kavrel, home, count):
    """The median of RUNS of kavrel's main loop's longest pause after a click on the group drop-down, in ms."""
    d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
    try:
        d.wait_js(HOME_LOADED, seconds=300)
        d.go("proxies")
        d.wait_js(f"document.querySelectorAll('#px-group option').length === {count + 1} || "
                  f"document.querySelector('#px-group [role=option]') !== null || {count} === 0", seconds=120)
        loop = MainLoop(d)
        pauses = []
        for _ in range(RUNS):
            d.point_at("#px-group")
            Driver.click_pointer()
            pauses.append(loop.longest(WATCH_S))
            Driver.keys("Escape")
            time.sleep(0.5)
        return median(pauses)
    finally:
        d.quit()


def main():
    kavrel, kavrel_dev = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else GROUPS
    with tempfile.TemporaryDirectory(prefix="kavrel-bench-", ignore_cleanup_errors=True) as home:
        seed_groups(kavrel_dev, home, count)
        pause = opened(kavrel, home, count)
    with tempfile.TemporaryDirectory(prefix="kavrel-bench-", ignore_cleanup_errors=True) as home:
        floor = opened(kavrel, home, 0)
    print(f"The list page's group drop-down opened with a real click (median of {RUNS}):")
    print(f"  {count:,} groups, kavrel's main loop's longest pause in {WATCH_S:.0f} s after the click: {pause:.0f} ms "
          f"(target ≤ 100 ms)")
    print(f"  floor, no group: {floor:.0f} ms")


if __name__ == "__main__":
    main()
