#!/usr/bin/env python3
"""kavrel's anonymous memory with 100,000 stored proxies shown on the list page, alone and together with its web
processes, with the window composited (as WebKitGTK does where there is a GPU) and not (as kavrel paints it where
there is none), beside its floors: the same kavrel with no proxy, and a bare WebKitGTK window showing a static page
(its program and web processes; measured when this machine's system Python has the GObject bindings); the web
process's CPU time beside it. Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV.
"""
import os
import subprocess
import sys
import threading
import time

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import (
    HOME_LOADED, MODES, NAVIGATE, CpuTime, anonymous_mb, cpu_text, seed, total_anonymous_mb, web_process,
    with_web_processes)

COUNT = 100_000
SETTLE_S = 20

# A bare web view showing a static page, for the floor; runs until it is ended.
BARE_WINDOW = """
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2
window = Gtk.Window()
view = WebKit2.WebView()
window.add(view)
view.load_html("<!doctype html><p>floor</p>", "about:blank")
window.show_all()
Gtk.main()
"""


class Sampler:
    """Samples the anonymous memory of the kavrel whose command line names marker, alone and with its web processes,
    from its start on."""

    def __init__(self, marker):
        self.marker = marker.encode()
        self.pid = None
        self.peak = 0.0
        self.peak_total = 0.0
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
                mb, total = anonymous_mb(self.pid), total_anonymous_mb(with_web_processes(self.pid))
                if mb is not None:
                    self.peak = max(self.peak, mb)
                if total is not None:
                    self.peak_total = max(self.peak_total, total)
            time.sleep(0.02)

    def now(self):
        """(kavrel alone, kavrel and its web processes) in MB."""
        return anonymous_mb(self.pid), total_anonymous_mb(with_web_processes(self.pid))

    def close(self):
        self.stop = True
        self.thread.join()


def run_kavrel(kavrel, kavrel_dev, count, composited=True):
    """The sampler's peaks, and (kavrel, with its web processes) when the rows are shown and SETTLE_S later, in MB; the
    web process's CPU time from Home loaded until then (CpuTime.used)."""
    with TemporaryHome(prefix="kavrel-bench-") as home:
        env = private_env(home, composited)
        if count:
            seed(home, count)
        options = offline_config(home)
        sampler = Sampler(options[1])
        d = Driver(env, kavrel, options)
        try:
            d.wait_js(HOME_LOADED, seconds=120)
            cpu = CpuTime(web_process(d.children()[0]))
            if count:
                d.run_async(NAVIGATE)
            else:
                d.go("proxies")
            shown = sampler.now()
            time.sleep(SETTLE_S)
            settled = sampler.now()
            used = cpu.used()
        finally:
            d.quit()
            sampler.close()
        return (sampler.peak, sampler.peak_total), shown, settled, used


def bare_window_mb(env):
    """The bare window's program and web processes together, SETTLE_S after it started."""
    try:
        window = subprocess.Popen(["/usr/bin/python3", "-c", BARE_WINDOW], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
    except OSError:
        return None
    try:
        time.sleep(SETTLE_S)
        return total_anonymous_mb(with_web_processes(window.pid)) if window.poll() is None else None
    finally:
        window.terminate()
        window.wait()


def main():
    kavrel, kavrel_dev = sys.argv[1], sys.argv[2]
    for mode, composited in MODES:
        with TemporaryHome(prefix="kavrel-bench-") as home:
            bare = bare_window_mb(private_env(home, composited))
        (idle_peak, _), _, (idle, idle_total), _ = run_kavrel(kavrel, kavrel_dev, 0, composited)
        (peak, peak_total), (shown, shown_total), (settled, settled_total), used = run_kavrel(
            kavrel, kavrel_dev, COUNT, composited)

        print(f"kavrel anonymous memory, {COUNT:,} proxies on the list page, {mode}:")
        print(f"  peak from start until {SETTLE_S} s after the rows are shown: {peak:.1f} MB (target < 100 MB)")
        print(f"  when the rows are shown: {shown:.1f} MB (target < 70 MB)")
        print(f"  {SETTLE_S} s later: {settled:.1f} MB (target < 70 MB)")
        print(f"  floor, the same kavrel with no proxy, {SETTLE_S} s after the list page: {idle:.1f} MB "
              f"(peak {idle_peak:.1f} MB; with its web processes {idle_total:.1f} MB)")
        together = "kavrel and its web processes"
        if bare is None:
            print(f"  {together} when the rows are shown: {shown_total:.1f} MB; {SETTLE_S} s later: "
                  f"{settled_total:.1f} MB (floor not measured: the system Python has no WebKit2 bindings)")
        else:
            floor = f"floor {bare:.1f} MB: a bare WebKitGTK window showing a static page, {mode}"
            print(f"  {together} when the rows are shown: {shown_total:.1f} MB ({floor}; goal ≤ 3× floor)")
            print(f"  {together} {SETTLE_S} s later: {settled_total:.1f} MB ({floor}; goal ≤ 2× floor)")
        print(f"    {together}, peak from start until {SETTLE_S} s after the rows are shown: {peak_total:.1f} MB")
        print(f"  web process from Home loaded until {SETTLE_S} s after the rows are shown: {cpu_text(used)}")


if __name__ == "__main__":
    main()
