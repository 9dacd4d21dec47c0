#!/usr/bin/env python3
"""Requests that carry every row of a long list keep kavrel's main loop going, inside the real kavrel with 100,000
stored proxies: a check of every row started and cancelled with real clicks, every row chosen by the head checkbox
and deleted, and a million ids sent through the page's bridge to the delete and check commands. kavrel's main loop
is watched all along through WebKitWebDriver's window-size query, which the window answers on its main loop; read
on the main loop, a million ids stood it still for one and a half seconds. The bound here is loose, so that a busy
machine passes: the benchmark (bench_big_requests.py) holds the figures.

The proxies are SOCKS5 on loopback addresses at a closed port: every probe is refused at once and nothing leaves the
machine; every other address kavrel asks is a closed loopback port. Run by CTest through run-e2e (Xvfb,
dbus-run-session); argv: KAVREL.
"""
import os
import sys
import time
import unittest

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import LoopWatch

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"

COUNT = 100_000
LINES = "\n".join(f"127.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}:1" for i in range(COUNT))
# The longest pause of the main loop allowed while a request is read and carried out.
MAIN_LOOP_MS = 1000
WATCH_S = 3.0  # how long the main loop is watched after each click or request


class BigRequestsInKavrel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TemporaryHome(prefix="kavrel-big-requests-")
        cls.addClassCleanup(cls.home.cleanup)
        env = dict(private_env(cls.home.name), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        cls.driver = Driver(env, KAVREL, offline_config(cls.home.name))
        cls.addClassCleanup(cls.driver.quit)
        cls.driver.wait_js("document.querySelector('.app .page')", seconds=60)
        cls.driver.watch_errors()

    def tearDown(self):
        self.assertEqual(self.driver.errors(), [])

    def stored(self):
        got = self.driver.invoke("list_proxies", {"filter": {}})
        return got["ok"]

    def fill(self):
        got = self.driver.invoke("import_proxies", {"text": LINES, "group": None, "defaultPlain": "socks5"})
        self.assertEqual(got.get("ok", {}).get("added"), COUNT, got)

    def watched(self, act, seconds=WATCH_S):
        """Runs act (clicks and keys only, no query of the page) and watches the main loop for seconds from then on;
        fails when it stood still longer than MAIN_LOOP_MS."""
        loop = LoopWatch(self.driver)
        act()
        time.sleep(seconds)
        self.assertLess(loop.close(), MAIN_LOOP_MS, "kavrel's main loop stood still")

    def test_1_check_every_row_and_cancel(self):
        d = self.driver
        self.fill()
        d.go("proxies", ".ptable tbody tr")
        d.wait_js("document.querySelector('.actions-bar__count')?.textContent.startsWith('100.000 proxy')", seconds=60)

        d.point_at(".actions-bar__btns button:nth-child(2)")
        self.watched(Driver.click_pointer)
        # The counter moves: the run checks rows while it still reads the rest.
        d.wait_js("/^Đang kiểm tra [1-9]/.test(document.querySelector('.progress__text')?.textContent ?? '')",
                  seconds=60)
        d.point_at(".progress button")
        self.watched(Driver.click_pointer, 1.0)
        d.toast("Đã huỷ kiểm tra proxy.")
        d.wait_js("!document.querySelector('.progress')")
        checked = sum(1 for row in self.stored() if row["checkedAt"] is not None)
        self.assertGreater(checked, 0)
        self.assertLess(checked, COUNT)

    def test_2_delete_every_row(self):
        d = self.driver
        # Every row on one page; the mark goes with the old document, so the wait ends only in the reloaded one.
        d.run("window.__beforeReload = true; localStorage.setItem('kavrel.page-size', 'all'); location.reload();")
        d.wait_js("!window.__beforeReload && document.querySelector('.app .page')", seconds=60)
        d.watch_errors()
        d.go("proxies", ".table-wrap--window .ptable tbody tr")
        d.pointer_click(".ptable thead input")
        d.wait_js("document.querySelector('.actions-bar__count').textContent.endsWith('đã chọn 100.000')", seconds=60)
        d.pointer_click(".actions-bar__btns .btn--danger")
        d.wait_js("document.querySelector('dialog[open]')?.textContent.includes('Xoá 100.000 proxy?')")

        d.point_at("dialog[open] .btn--danger")
        self.watched(Driver.click_pointer)
        d.toast("Đã xoá 100.000 proxy.")
        self.assertEqual(self.stored(), [])

    def test_3_a_million_ids_through_the_bridge(self):
        d = self.driver
        self.fill()
        d.go("", ".app .page--home")
        # Made in the page, as the list page makes a whole list's ids.
        make = "window.__absent = Array.from({length: 1000000}, (_, i) => i + 10000001);"
        d.run(make)
        # Sent without waiting for the answer, which the page keeps: the watch must be the only query meanwhile.
        send = ("window.__got = undefined;"
                "window.webkit.messageHandlers.kavrel.postMessage({cmd: arguments[0], args: {ids: window.__absent}})"
                ".then(v => window.__got = {ok: v}, e => window.__got = {err: e instanceof Error ? e.message : e});")
        self.watched(lambda: d.run(send, "delete_proxies"))
        d.wait_js("window.__got !== undefined", seconds=60)
        self.assertEqual(d.run("return window.__got"), {"ok": 0})
        self.watched(lambda: d.run(send, "check_proxies"))
        d.wait_js("window.__got !== undefined", seconds=60)
        self.assertEqual(d.run("return window.__got"), {"ok": None})
        d.toast("Đã kiểm tra xong 0 proxy.")
        self.assertEqual(len(self.stored()), COUNT)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
