#!/usr/bin/env python3
"""kavrel connected in system-proxy mode on GNOME, heard through AT-SPI as a screen reader hears it: the user switches
the desktop proxy off with gsettings and the notice that the connection is not in use there is heard once; switched on
again, the notice goes; off again, it is heard once more.

Run by CTest through run-e2e (Xvfb, dbus-run-session), alone in its session; argv: KAVREL. Needs KAVREL_SING_BOX.
"""
import json
import os
import sys
import unittest

from harness import Driver, TemporaryHome, install_beside_engine, offline_config
from heard_atspi_test import Heard, live_line
from session_e2e_test import PROXY_SCHEMA, DesktopBus, gsettings, prepare

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
NOTICE = ("Proxy hệ thống đã được tắt hoặc đổi trong lúc kết nối; app không tự bật lại, nên các app chưa đi qua kết nối "
          "này.")
HINT = "document.querySelector('.hero__hint').textContent"


class NoticeHeard(Heard):
    """The listening and hearing of the screen-reader tests; its own kavrel on GNOME instead of theirs."""

    @classmethod
    def setUpClass(cls):
        # A session bus of the test's own, whose dconf keeps to home; the screen reader listens on it too.
        home = TemporaryHome(prefix="kavrel-notice-", ignore_cleanup_errors=True)
        cls.addClassCleanup(home.cleanup)
        cls.home = home.name
        bus = DesktopBus(home.name)
        cls.env = dict(bus.__enter__(), LANGUAGE="vi")
        cls.addClassCleanup(bus.__exit__, None, None, None)
        for name in ("NO_AT_BRIDGE", "GTK_A11Y"):
            cls.env.pop(name, None)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = cls.env["DBUS_SESSION_BUS_ADDRESS"]
        super().setUpClass()

    def setUp(self):
        os.makedirs(f"{self.home}/install")
        self.d = Driver(self.env, install_beside_engine(KAVREL, f"{self.home}/install"), offline_config(self.home))
        self.addCleanup(self.d.quit)
        self.d.wait_js("document.querySelector('.app .page--home')", seconds=300)

    def test_proxy_notice_heard_once_each_time(self):
        d, env = self.d, self.env
        [proxy] = prepare(d, {"mode": "systemProxy", "autoCheckUpdate": False}, ["socks5://127.0.0.1:9#Thử"])
        status = d.invoke("connect", {"id": proxy})
        self.assertEqual(status.get("ok", {}).get("state"), "connected", status)
        self.addCleanup(d.invoke, "disconnect")
        d.wait_js(f"{HINT} === 'Mạng của máy đang đi qua proxy.'")
        self.settle()
        gsettings(env, "set", PROXY_SCHEMA, "mode", "none")
        d.wait_js(f"{HINT} === {json.dumps(NOTICE)}")
        self.said_once(NOTICE, self.hear(live_line(NOTICE)))
        # Switched on again: the notice goes; off again: heard again, once.
        gsettings(env, "set", PROXY_SCHEMA, "mode", "manual")
        d.wait_js(f"{HINT} !== {json.dumps(NOTICE)}")
        self.settle()
        gsettings(env, "set", PROXY_SCHEMA, "mode", "none")
        d.wait_js(f"{HINT} === {json.dumps(NOTICE)}")
        self.said_once(NOTICE, self.hear(live_line(NOTICE)))


if __name__ == "__main__":
    suite = unittest.TestSuite([NoticeHeard("test_proxy_notice_heard_once_each_time")])
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
