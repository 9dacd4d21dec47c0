#!/usr/bin/env python3
"""The page's drop-downs as a screen reader hears them through AT-SPI when focus comes to them: the list page's group
filter and Home's proxy picker are each heard by their label as name, with no description, and their value once,
not a second time from a copy kept for readers or a tooltip repeating it. A long group that the closed filter shows
cut in its middle (groups of 86 characters told apart by their ends) is heard whole.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL KAVREL_DEV.
"""
import sys
import unittest

from bench_group_menu import long_group, seed_groups
from harness import Driver, TemporaryHome, offline_config, reader_env
from picker_atspi_test import Accessibility

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
KAVREL_DEV = sys.argv[2] if len(sys.argv) > 2 else "kavrel-dev"
# Focuses the control that comes before arguments[0] in Tab order.
FOCUS_BEFORE_JS = """
const stops = [...document.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')]
  .filter(e => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length);
const at = stops.indexOf(document.querySelector(arguments[0]));
stops[at - 1].focus();
return stops[at - 1] === document.activeElement;
"""


class DropDownValueHeard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a11y = Accessibility(speech=True).__enter__()
        cls.addClassCleanup(cls.a11y.__exit__)
        home = TemporaryHome(prefix="kavrel-drop-value-", ignore_cleanup_errors=True)
        cls.addClassCleanup(home.cleanup)
        seed_groups(KAVREL_DEV, home.name, 3, long_group)
        cls.d = Driver(reader_env(home.name), KAVREL, offline_config(home.name))
        cls.addClassCleanup(cls.d.quit)
        cls.d.wait_js("document.querySelector('.app .page--home #home-proxy')", seconds=300)

    def focused(self, css):
        """What is heard as focus comes to the drop-down css by Tab from the element before it."""
        self.assertTrue(self.d.run(FOCUS_BEFORE_JS, css))
        # What that focus made heard is let go first, so that the next reports belong to the Tab.
        self.a11y.drain()
        Driver.keys("Tab")
        self.d.wait_js("document.activeElement === document.querySelector(arguments[0])", css)
        return self.a11y.said(lambda r: r.get("event") == "focus" and r["role"] == "combo box")

    def assert_value_once(self, heard, label, value):
        self.assertEqual(heard["name"], label, heard)
        self.assertFalse(heard["description"], heard)
        self.assertEqual(heard["value"], value, heard)
        self.assertEqual((heard["text"] or "").replace("\ufffc", "").strip(), value, heard)

    def test_group_filter(self):
        self.d.go("proxies", ready="#px-group-marked [role=option]")
        self.assert_value_once(self.focused("#px-group"), "Nhóm", "Tất cả nhóm")

    def test_long_group_heard_whole(self):
        self.d.go("proxies", ready="#px-group-marked [role=option]")
        self.d.pointer_click("#px-group")
        self.d.wait_js("document.querySelector('#px-group-list [role=option]')")
        Driver.keys("Down", "Down", "Return")
        self.d.wait_js("document.querySelector('#px-group').value === arguments[0]"
                       " && document.querySelector('#px-group .picker__cut-tail')", long_group(1))
        self.assert_value_once(self.focused("#px-group"), "Nhóm", f"{long_group(1)} (1)")

    def test_home_picker(self):
        self.d.go("", ready="#home-proxy-marked [role=option]")
        value = self.d.run("return document.querySelector('#home-proxy-marked [role=option]').textContent")
        self.assert_value_once(self.focused("#home-proxy"), "Proxy dùng để kết nối", value)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
