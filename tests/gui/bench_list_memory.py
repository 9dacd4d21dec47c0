#!/usr/bin/env python3
"""kavrel's anonymous memory with 100,000 stored proxies shown on the list page, beside its floors: the same
kavrel with no proxy, and a bare WebKitGTK window (when this machine's system Python has the GObject bindings).
Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV.
"""
import os
import subprocess
import sys
import tempfile
import threading
import time

from harness import Driver, offline_config, private_env
from list_bench import HOME_LOADED, NAVIGATE, seed

COUNT = 100_000
SETTLE_S = 20

# A bare web view showing a blank page, for the floor; prints its anonymous memory once settled.
BARE_WINDOW = """
import gi, os, sys
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2
window = Gtk.Window()
view = WebKit2.WebView()
window.add(view)
view.load_html("<!doctype html><p>floor</p>", "about:blank")
window.show_all()
def report():
    with open("/proc/self/smaps_rollup") as f:
        anon = next(int(l.split()[1]) for l in f if l.startswith("Anonymous:"))
    print(anon / 1024, flush=True)
    Gtk.main_quit()
GLib.timeout_add(3000, report)
Gtk.main()
"""


def anonymous_mb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Anonymous:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


class Sampler:
    """Samples the anonymous memory of the kavrel whose command line names marker, from its start on."""

    def __init__(self, marker):
        self.marker = marker.encode()
        self.pid = None
        self.peak = 0.0
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def find(self):
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if self.marker in f.read():
                        return int(pid)
            except OSError:
                continue
        return None

    def run(self):
        while not self.stop:
            if self.pid is None:
                self.pid = self.find()
            else:
                mb = anonymous_mb(self.pid)
                if mb is not None:
                    self.peak = max(self.peak, mb)
            time.sleep(0.02)

    def now(self):
        return anonymous_mb(self.pid) if self.pid else None

    def close(self):
        self.stop = True
        self.thread.join()


def run_kavrel(kavrel, kavrel_dev, count):
    """(peak while starting and showing the list, when the rows are shown, SETTLE_S later) in MB."""
    with tempfile.TemporaryDirectory(prefix="kavrel-bench-") as home:
        env = private_env(home)
        if count:
            seed(kavrel_dev, env, f"{home}/data/vn.telmor.kavrel", count)
        options = offline_config(home)
        sampler = Sampler(options[1])
        d = Driver(env, kavrel, options)
        try:
            d.wait_js(HOME_LOADED, seconds=120)
            if count:
                d.run_async(NAVIGATE)
            else:
                d.go("proxies")
            shown = sampler.now()
            time.sleep(SETTLE_S)
            settled = sampler.now()
        finally:
            d.quit()
            sampler.close()
        return sampler.peak, shown, settled


def bare_window_mb(env):
    try:
        out = subprocess.run(["/usr/bin/python3", "-c", BARE_WINDOW], env=env, capture_output=True, text=True,
                             timeout=60)
        return float(out.stdout.split()[-1])
    except (OSError, ValueError, IndexError, subprocess.TimeoutExpired):
        return None


def main():
    kavrel, kavrel_dev = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="kavrel-bench-") as home:
        bare = bare_window_mb(private_env(home))
    idle_peak, _, idle = run_kavrel(kavrel, kavrel_dev, 0)
    peak, shown, settled = run_kavrel(kavrel, kavrel_dev, COUNT)

    print(f"kavrel anonymous memory, {COUNT:,} proxies on the list page:")
    print(f"  peak from start until {SETTLE_S} s after the rows are shown: {peak:.1f} MB (target < 100 MB)")
    print(f"  when the rows are shown: {shown:.1f} MB (target < 70 MB)")
    print(f"  {SETTLE_S} s later: {settled:.1f} MB (target < 70 MB)")
    print(f"  floor, the same kavrel with no proxy, {SETTLE_S} s after the list page: {idle:.1f} MB "
          f"(peak {idle_peak:.1f} MB)")
    if bare is not None:
        print(f"  floor, a bare WebKitGTK window: {bare:.1f} MB")
    else:
        print("  floor, a bare WebKitGTK window: not measured (the system Python has no WebKit2 bindings)")


if __name__ == "__main__":
    main()
