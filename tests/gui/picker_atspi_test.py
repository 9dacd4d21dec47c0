#!/usr/bin/env python3
"""Home's proxy picker as a screen reader hears it through AT-SPI: every key that moves the picker's mark, on the
open list and on the closed picker, at 1,000 and at 1,000,000 stored proxies, makes the combo box report the newly
marked entry as its active descendant, focused and selected, under the entry's own text. Real keys and clicks
through the X server; the AT-SPI bus (at-spi-bus-launcher and its registry) started on the test's session bus with
accessibility on.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL. Needs KAVREL_BUILD_DIR (the benchmarks' store
builder).
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

from harness import Driver, StandIn, offline_config, private_env, wait_for
from list_bench import seed

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
HOME_LOADED = "document.querySelector('.app .page--home #home-proxy:not([disabled])')"

# The entry the button points at, and its place in the list (aria-posinset; 0 when none).
MARKED_JS = """
const id = document.querySelector('#home-proxy').getAttribute('aria-activedescendant');
const e = id && document.getElementById(id);
return e ? {at: Number(e.getAttribute('aria-posinset')), text: e.textContent} : {at: 0, text: null};
"""

# Keys that move the mark, in an order in which each moves it, and where the mark goes from place p of n. "name"
# types the last entry's name, found by End before it.
PAGE = 7
KEYS = [
    ("Down", lambda p, n: p + 1),
    ("Page_Down", lambda p, n: p + PAGE),
    ("Up", lambda p, n: p - 1),
    ("Page_Up", lambda p, n: max(1, p - PAGE)),
    ("End", lambda p, n: n),
    ("Home", lambda p, n: 1),
    ("name", lambda p, n: n),
]


class Accessibility:
    """AT-SPI on the test's session bus: the bus launcher (which starts the accessibility bus and the registry)
    with accessibility switched on, and a listener of active-descendant changes. Settings stay in memory."""

    def __enter__(self):
        env = dict(os.environ, GSETTINGS_BACKEND="memory")
        self.launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], env=env)
        ask = ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus"]
        if not wait_for(lambda: subprocess.run([*ask, "--method", "org.a11y.Bus.GetAddress"],
                                               capture_output=True).returncode == 0, 10):
            self.launcher.terminate()
            raise RuntimeError("the AT-SPI bus did not start")
        subprocess.run([*ask, "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
                        "<true>"], check=True, capture_output=True)
        self.events = StandIn("/usr/bin/python3", env, [os.path.join(HERE, "atspi_events.py")])
        if self.events.next_line(30) != "ready":
            self.__exit__()
            raise RuntimeError("the AT-SPI listener did not start")
        return self

    def __exit__(self, *exc):
        self.events.close()
        self.launcher.terminate()
        self.launcher.wait()

    def drain(self):
        while self.events.next_line(0.3) is not None:
            pass

    def heard(self, text, seconds=15.0):
        """The reports up to the first whose active descendant is named text; AssertionError when none comes."""
        reports = []
        while (line := self.events.next_line(seconds)) is not None:
            reports.append(json.loads(line))
            if reports[-1].get("name") == text:
                return reports
        raise AssertionError(f"no active descendant named {text!r} reported; heard {reports}")


class PickerHeard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a11y = Accessibility().__enter__()
        cls.addClassCleanup(cls.a11y.__exit__)

    def walk(self, d, count, where):
        """Presses the table's keys on the picker as it is (open or closed) and checks what each makes heard."""
        name = None
        for key, goes in KEYS:
            with self.subTest(count=count, picker=where, key=key):
                self.a11y.drain()  # so that only this key's reports count
                before = d.run(MARKED_JS)["at"]
                want = goes(before, count)
                if key == "name":
                    Driver.type(name)
                else:
                    Driver.keys(key)
                marked = wait_for(lambda: (m := d.run(MARKED_JS))["at"] == want and m)
                self.assertTrue(marked, f"the button never pointed at entry {want}: {d.run(MARKED_JS)}")
                report = self.a11y.heard(marked["text"])[-1]
                self.assertEqual(report, {"source": "combo box", "role": "list item", "name": marked["text"],
                                          "focused": True, "selected": True}, report)
                if key == "End":
                    name = marked["text"].split(" · ")[0]

    def test_keys_heard(self):
        for count in (1_000, 1_000_000):
            with tempfile.TemporaryDirectory(prefix="kavrel-atspi-", ignore_cleanup_errors=True) as home:
                seed(home, count)
                env = private_env(home)
                for name in ("NO_AT_BRIDGE", "GTK_A11Y"):
                    env.pop(name, None)
                d = Driver(dict(env, LANGUAGE="vi"), KAVREL, offline_config(home))
                try:
                    d.wait_js(HOME_LOADED, seconds=300)
                    # A real click opens the list; the keys of the table move its mark.
                    d.pointer_click("#home-proxy")
                    d.wait_js("document.querySelector('#home-proxy-list')")
                    self.walk(d, count, "open")
                    # A second click on the same spot closes it (the harness does not wait on a pointer that
                    # stays put); the same keys then step on the closed picker.
                    d.pointer_click("#home-proxy")
                    d.wait_js("!document.querySelector('#home-proxy-list')"
                              " && document.activeElement.id === 'home-proxy'")
                    self.walk(d, count, "closed")
                finally:
                    d.quit()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
