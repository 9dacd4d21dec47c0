#!/usr/bin/env python3
"""The list page's group drop-down inside the real kavrel with 10,000 groups (one proxy in each), their names of 86
characters told apart by their ends only: a real pointer click (XTest, through xdotool under Xvfb) on the
drop-down, with the longest pause of kavrel's main loop in the WATCH_S after it, medians of RUNS, each closed again
with Escape; and the same click with no group, for the floor. Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV [GROUPS].
"""
import json
import os
import subprocess
import sys
import time

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import DATA, HOME_LOADED, SEAL_KEY, MainLoop, home_env, median

GROUPS = 10_000
RUNS = 5
WATCH_S = 2.0


def short_group(i):
    return f"Nhóm {i:05d}"


# 82 characters; with a 4-digit number a group's name is 86 long.
LONG_HEAD = "Nhóm khách hàng doanh nghiệp miền Bắc, văn phòng đại diện tại Hà Nội, hợp đồng số "


def long_group(i):
    """A group's name of 86 characters (below 10,000) that only its last digits tell apart."""
    return f"{LONG_HEAD}{i:04d}"


def seed_groups(kavrel_dev, home, count, group=short_group):
    """count proxies, each in a group of its own (named group(i)), added through the dispatcher as the add dialog adds
    them."""
    lines = "".join(
        "add_proxy " + json.dumps({"form": {"name": f"p{i}", "kind": "socks5", "server": f"10.{i // 65536}.{i // 256 % 256}.{i % 256}",
                                            "port": 1080, "username": None, "password": None,
                                            "group": group(i), "note": None}}) + "\n"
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
    with TemporaryHome(prefix="kavrel-bench-", ignore_cleanup_errors=True) as home:
        seed_groups(kavrel_dev, home, count, long_group)
        pause = opened(kavrel, home, count)
    with TemporaryHome(prefix="kavrel-bench-", ignore_cleanup_errors=True) as home:
        floor = opened(kavrel, home, 0)
    print(f"The list page's group drop-down opened with a real click (median of {RUNS}):")
    print(f"  {count:,} groups of {len(long_group(0))} characters, kavrel's main loop's longest pause in {WATCH_S:.0f} s "
          f"after the click: {pause:.0f} ms (target ≤ 100 ms)")
    print(f"  floor, no group: {floor:.0f} ms")


if __name__ == "__main__":
    main()
