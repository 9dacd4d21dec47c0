#!/usr/bin/env python3
"""The list page with every row on one page ("Tất cả") inside the real kavrel with 150,000 stored proxies, more
than a browser lays out in one box: the size chosen with a real click on its drop-down and the keys, End, the wheel
and a drag of the scroll bar to the last row, the choice read back after a restart, and the head checkbox choosing
the whole list for the bulk actions: edit and copy say their cap before anything is typed, delete takes it all.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL SCREENSHOT_FOLDER.
"""
import os
import subprocess
import sys
import unittest

from harness import Driver, TemporaryHome, option_popup, private_env, visible_windows, wait_for

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
SHOTS = sys.argv[2] if len(sys.argv) > 2 else "gui-pages"

COUNT = 150_000
# Plain lines the import names "socks5 10.a.b.c:1".
LINES = "\n".join(f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}:1" for i in range(COUNT))
LAST = f"socks5 10.{(COUNT - 1) >> 16 & 255}.{(COUNT - 1) >> 8 & 255}.{(COUNT - 1) & 255}:1"

# The names of the drawn rows that lie wholly inside the page's view, below the table's head.
IN_VIEW_JS = """
const box = document.querySelector('main').getBoundingClientRect();
const from = Math.max(box.top, document.querySelector('.ptable thead').getBoundingClientRect().bottom);
return [...document.querySelectorAll('.ptable tbody tr:not(.is-held)')].filter(tr => {
  const r = tr.getBoundingClientRect();
  return r.top >= from - 0.5 && r.bottom <= box.bottom + 0.5;
}).map(tr => tr.querySelector('.cell-name span').textContent);
"""


class ListAllInKavrel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        cls.home = TemporaryHome(prefix="kavrel-list-all-")
        cls.addClassCleanup(cls.home.cleanup)
        cls.env = dict(private_env(cls.home.name), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        cls.driver = None
        cls.start()
        got = cls.driver.invoke("import_proxies", {"text": LINES, "group": None, "defaultPlain": "socks5"})
        assert got.get("ok", {}).get("added") == COUNT, got

    @classmethod
    def start(cls):
        if cls.driver:
            cls.driver.quit()
        cls.driver = Driver(cls.env, KAVREL)
        cls.addClassCleanup(lambda d=cls.driver: d.quit())
        cls.driver.wait_js("document.querySelector('.app .page')", seconds=60)
        cls.driver.watch_errors()

    def tearDown(self):
        self.assertEqual(self.driver.errors(), [])

    def shot(self, name):
        self.driver.screenshot(os.path.join(SHOTS, f"{name}.png"))

    def in_view(self):
        return self.driver.run(IN_VIEW_JS)

    def wait_in_view(self, name):
        ok = wait_for(lambda: name in self.in_view(), 20)
        self.assertTrue(ok, f"{name} never in view; in view: {self.in_view()}")

    def test_1_choose_all_and_reach_the_end(self):
        d = self.driver
        d.go("proxies", ".ptable tbody tr")
        d.wait_js("document.querySelector('.actions-bar__count')?.textContent.startsWith('150.000 proxy')", seconds=60)
        # The size's drop-down opened with a real click and moved to its last choice with the keys.
        d.pointer_click("#px-page-size")
        self.assertTrue(wait_for(option_popup), "the drop-down opens")
        Driver.keys("Down", "Down", "Down", "Down", "Return")
        d.wait_js("document.querySelector('.table-wrap--window')", seconds=30)
        self.assertEqual(d.run("return localStorage.getItem('kavrel.page-size')"), "all")
        self.assertEqual(d.count(".pager"), 0)
        self.assertLess(d.count(".ptable tbody tr"), 60)
        self.assertEqual(self.in_view()[0], "socks5 10.0.0.0:1")

        # End after a real click on a row.
        d.pointer_click(".ptable tbody tr:nth-child(2) td.cell-server")
        Driver.keys("End")
        self.wait_in_view(LAST)
        self.shot("list-all-end")
        Driver.keys("Home")
        self.wait_in_view("socks5 10.0.0.0:1")

        # The wheel turned down over the table: a few rows, not thousands.
        subprocess.run(["xdotool", "click", "--repeat", "3", "--delay", "50", "5"], check=True)
        wait_for(lambda: self.in_view()[0] != "socks5 10.0.0.0:1", 10)
        first = self.in_view()[0]
        self.assertRegex(first, r"^socks5 10\.0\.0\.([1-9]|[1-5][0-9]):1$")

        # The page's scroll bar (drawn over the page's edge, 8 px wide): its thumb dragged to the bottom of its track.
        x, top, bottom = d.run("const box = document.querySelector('main'); box.scrollTop = 0;"
                               "const r = box.getBoundingClientRect();"
                               "return [Math.round(r.right - 4), Math.round(r.top + 6), Math.round(r.bottom + 40)];")
        self.assertTrue(d.run("const b = document.querySelector('main'); return b.scrollHeight > b.clientHeight"),
                        "the page scrolls")
        window = wait_for(visible_windows)[0]
        subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(top), "mousedown", "1",
                        "mousemove", "--window", window, str(x), str((top + bottom) // 2),
                        "mousemove", "--window", window, str(x), str(bottom), "mouseup", "1"], check=True)
        self.wait_in_view(LAST)
        self.shot("list-all-dragged")

    def test_2_stored_all_at_start_and_the_whole_list_chosen(self):
        type(self).start()
        d = self.driver
        d.go("proxies", ".table-wrap--window .ptable tbody tr")
        self.assertLess(d.count(".ptable tbody tr"), 60)
        d.pointer_click(".ptable thead input")
        d.wait_js("document.querySelector('.actions-bar__count').textContent.endsWith('đã chọn 150.000')")
        self.assertLess(d.count("input[type=checkbox]"), 60)

        # Past the cap, edit and copy say it before anything is typed: each button is marked disabled and described
        # by the cap shown beside it, and a real click opens nothing and sends nothing.
        self.assertEqual(d.text("#px-chosen-cap"), "Chọn tối đa 10000 proxy mỗi lần")
        for name in ("Sửa đã chọn", "Chép đã chọn"):
            place = d.run("return [...document.querySelectorAll('.actions-bar__btns > *')]"
                          ".findIndex((b) => b.textContent.trim() === arguments[0]) + 1", name)
            button = f".actions-bar__btns > :nth-child({place})"
            self.assertEqual(d.run("const b = document.querySelector(arguments[0]);"
                                   "return [b.getAttribute('aria-disabled'), b.getAttribute('aria-describedby')]",
                                   button), ["true", "px-chosen-cap"], name)
            d.pointer_click(button)
            d.pointer_click(".actions-bar__count")
            self.assertFalse(d.run("return !!document.querySelector('dialog') || !!document.querySelector('.toast')"),
                             name)

        d.click(".actions-bar__btns button", "Xoá đã chọn")
        d.wait_js("document.querySelector('dialog[open]')?.textContent.includes('Xoá 150.000 proxy?')")
        self.assertEqual(d.text("dialog[open] .name-list li:last-child"), "và 149.995 proxy khác")
        d.click("dialog[open] button", "Xoá 150.000 proxy")
        d.toast("Đã xoá 150.000 proxy.")
        self.assertEqual(d.invoke("list_proxies", {"filter": {}})["ok"], [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
