#!/usr/bin/env python3
"""The list page's group drop-down with 10,000 groups (one proxy in each) inside the real kavrel: opened with a real
pointer click, an entry picked by keys (End, Up, Return), by type-ahead and by a pointer click on it, and the list
then shows that group's proxy alone; a screen reader hears the entry each key marks (AT-SPI started on the test's
session bus with accessibility on). kavrel's main loop is watched while the drop-down opens; WebKitGTK's own popup
stood it still for seconds at this size. The bound is loose, so that a busy machine passes: the benchmark
(bench_group_menu.py) holds the figure.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL KAVREL_DEV.
"""
import subprocess
import sys
import tempfile
import time
import unittest

from bench_group_menu import seed_groups
from harness import Driver, offline_config, private_env, visible_windows, wait_for, xdotool_fields
from list_bench import LoopWatch
from picker_atspi_test import Accessibility

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
KAVREL_DEV = sys.argv[2] if len(sys.argv) > 2 else "kavrel-dev"

GROUPS = 10_000
SHOWN = 20  # entries the open drop-down shows at once
MAIN_LOOP_MS = 1000
WATCH_S = 2.0


def popup():
    """The open drop-down's window: kavrel's visible window that is not the main one, or None."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "kavrel"], capture_output=True,
                         text=True).stdout.split()
    others = [w for w in out if w not in visible_windows()]
    return others[0] if others else None


class GroupMenuInKavrel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory(prefix="kavrel-group-menu-", ignore_cleanup_errors=True)
        cls.addClassCleanup(cls.home.cleanup)
        seed_groups(KAVREL_DEV, cls.home.name, GROUPS)
        cls.a11y = Accessibility().__enter__()
        cls.addClassCleanup(cls.a11y.__exit__)
        env = dict(private_env(cls.home.name), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        for name in ("NO_AT_BRIDGE", "GTK_A11Y"):
            env.pop(name, None)
        cls.driver = Driver(env, KAVREL, offline_config(cls.home.name))
        cls.addClassCleanup(cls.driver.quit)
        cls.driver.wait_js("document.querySelector('.app .page')", seconds=120)
        cls.driver.go("proxies")
        cls.driver.wait_js(f"document.querySelectorAll('#px-group option').length === {GROUPS + 1}", seconds=120)
        cls.driver.watch_errors()

    def tearDown(self):
        self.assertIsNone(popup(), "the drop-down stayed open")
        self.assertEqual(self.driver.errors(), [])

    def open(self):
        """Opens the drop-down with a real click, watching kavrel's main loop meanwhile."""
        loop = LoopWatch(self.driver)
        self.driver.point_at("#px-group")
        Driver.click_pointer()
        wait_for(popup)
        time.sleep(WATCH_S)
        self.assertLess(loop.close(), MAIN_LOOP_MS, "kavrel's main loop stood still")

    def shows(self, group, name):
        """The drop-down shows group and the list that group's one proxy, name."""
        self.driver.wait_js("document.querySelector('#px-group').value === arguments[0]"
                            " && document.querySelectorAll('.ptable tbody tr').length === 1"
                            " && document.querySelector('.ptable tbody tr').textContent.includes(arguments[1])",
                            group, name, seconds=60)
        wait_for(lambda: popup() is None)

    def heard(self, key, text):
        """key pressed on the open drop-down makes a screen reader hear the entry text, marked."""
        self.a11y.drain()
        Driver.keys(key)
        report = self.a11y.heard(text)[-1]
        self.assertEqual(report, {"source": "table", "role": "table cell", "name": text, "focused": True,
                                  "selected": True}, report)

    def test_keys_click_and_escape(self):
        self.open()
        self.heard("End", "Nhóm 09999 (1)")
        self.heard("Up", "Nhóm 09998 (1)")
        Driver.keys("Return")
        self.shows("Nhóm 09998", "p9998")

        # Type-ahead: "t" finds "Tất cả", the first entry; then Down steps to the first group.
        self.open()
        Driver.type("t")
        Driver.keys("Down", "Down", "Return")
        self.shows("Nhóm 00001", "p1")

        # Escape closes it without a choice.
        self.open()
        Driver.keys("Page_Down", "Escape")
        wait_for(lambda: popup() is None)
        self.assertEqual(self.driver.run("return document.querySelector('#px-group').value"), "Nhóm 00001")

        # A pointer click on the fourth entry, with the list scrolled to its top by Home.
        self.open()
        Driver.keys("Home")
        window = popup()
        left, top, height = (*xdotool_fields(["getwindowgeometry", "--shell", window], "X", "Y"),
                             xdotool_fields(["getwindowgeometry", "--shell", window], "HEIGHT")[0])
        row = (height - 2) / SHOWN
        width = xdotool_fields(["getwindowgeometry", "--shell", window], "WIDTH")[0]
        subprocess.run(["xdotool", "mousemove", "--sync", str(left + width // 2), str(int(top + 1 + row * 3.5))],
                       check=True)
        Driver.click_pointer()
        self.shows("Nhóm 00002", "p2")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
