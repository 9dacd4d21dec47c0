#!/usr/bin/env python3
"""The backup export of the shared million proxies inside the real kavrel, encrypted and plain: written whole, its time
and the peak of kavrel's resident memory while it runs (the peak measured afresh from kavrel's settled size before
each export; target: at most twice the file's size above it). The store is the one scripts/bench makes once for its run. Printed by scripts/bench; never a
test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL.
"""
import os
import sys
import time

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, median, shared_store

RUNS = 3


def status_mb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no {key} for {pid}")


def settle(pid):
    """kavrel's resident size once it stops moving (under 1 MB in 2 s, at most a minute): Home's start-up work done."""
    last = status_mb(pid, "VmRSS")
    for _ in range(30):
        time.sleep(2)
        now = status_mb(pid, "VmRSS")
        if abs(now - last) < 1:
            return now
        last = now
    return last


def main():
    kavrel = sys.argv[1]
    with TemporaryHome(prefix="kavrel-bench-") as home:
        shared_store(home)
        target = os.path.join(home, "backup")
        d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home) + ["--save-as", target])
        try:
            d.wait_js(HOME_LOADED, seconds=300)
            pid = d.children()[0]
            settled = settle(pid)
            print(f"export of a million: kavrel settled at {settled:.0f} MB before it")
            for kind, args in (("encrypted", {"password": "mật khẩu sao lưu"}), ("plain", {})):
                times, above, size = [], [], 0
                for _ in range(RUNS):
                    # The peak starts again from what kavrel holds now.
                    now = settle(pid)
                    with open(f"/proc/{pid}/clear_refs", "w") as f:
                        f.write("5")
                    start = time.monotonic()
                    answer = d.invoke("export_backup", args)
                    times.append((time.monotonic() - start) * 1000)
                    above.append(status_mb(pid, "VmHWM") - now)
                    if "ok" not in answer or answer["ok"]["proxies"] != 1_000_000:
                        raise RuntimeError(f"the {kind} export did not write the million: {answer}")
                    size = os.path.getsize(target) / 1048576
                    os.remove(target)
                print(f"  export {kind}: file {size:.0f} MB, kavrel's peak {max(above):.0f} MB above its settled size "
                      f"(target <= {2 * size:.0f} MB)")
                print(f"  export {kind}: median {median(times):.0f} ms of {RUNS}")
        finally:
            d.quit()


if __name__ == "__main__":
    main()
