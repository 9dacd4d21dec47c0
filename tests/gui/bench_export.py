#!/usr/bin/env python3
"""The backup export of the shared million proxies inside the real kavrel, encrypted and plain: refused as too large,
its time and the peak of kavrel's resident memory while it runs (the peak measured afresh from kavrel's settled size
before each export). The store is the one scripts/bench makes once for its run. Printed by scripts/bench; never a
test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL.
"""
import os
import sys
import tempfile
import time

from harness import Driver, offline_config, private_env
from list_bench import HOME_LOADED, median, shared_store

RUNS = 3
TOO_LARGE = "Tệp quá lớn (tối đa 50 MB)"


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
    with tempfile.TemporaryDirectory(prefix="kavrel-bench-") as home:
        shared_store(home)
        target = os.path.join(home, "backup")
        d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home) + ["--save-as", target])
        try:
            d.wait_js(HOME_LOADED, seconds=300)
            pid = d.children()[0]
            settled = settle(pid)
            print(f"export refused: kavrel settled at {settled:.0f} MB before it")
            for kind, args in (("encrypted", {"password": "mật khẩu sao lưu"}), ("plain", {})):
                times, peaks = [], []
                for _ in range(RUNS):
                    # The peak starts again from what kavrel holds now.
                    with open(f"/proc/{pid}/clear_refs", "w") as f:
                        f.write("5")
                    start = time.monotonic()
                    answer = d.invoke("export_backup", args)
                    times.append((time.monotonic() - start) * 1000)
                    peaks.append(status_mb(pid, "VmHWM"))
                    if answer != {"err": TOO_LARGE} or os.path.exists(target):
                        raise RuntimeError(f"the {kind} export was not refused as too large: {answer}")
                print(f"  export refused {kind}, kavrel's peak: {max(peaks):.0f} MB (target < 200 MB), "
                      f"{max(peaks) - settled:.0f} MB above its settled size")
                print(f"  export refused {kind}: median {median(times):.0f} ms of {RUNS} (target < 1000 ms)")
        finally:
            d.quit()


if __name__ == "__main__":
    main()
