#!/usr/bin/env python3
"""The proxy list following the user's own writes inside the real kavrel, one session of real pointer clicks and
keys (XTest, through xdotool under Xvfb) on a store of 3,000 proxies with a group of 50: a name edited in its dialog,
the group renamed by a bulk edit from its own filter, one row deleted, 10 lines imported, then every row deleted.
After each, what the page shows (its count line, its rows, the group drop-down) is compared with the store file read
beside kavrel.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL KAVREL_DEV.
"""
import sqlite3
import sys
import unittest

from bench_list_writes import NO_DIALOG, counted
from harness import Driver, TemporaryHome, offline_config, option_popup, private_env, wait_for
from list_bench import db_path, make_store

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
KAVREL_DEV = sys.argv[2] if len(sys.argv) > 2 else "kavrel-dev"

COUNT = 3_000
GROUP, GROUP_SIZE = "G50", 50  # the lowest ids: the first rows of the whole list
MOVED = "Nhom B"  # the group the bulk edit moves them to
RENAMED = "renamed proxy"
IMPORTED = [f"127.255.0.{i}:1" for i in range(10)]  # apart from the store's 127.0.x.y
LONGEST_S = 60
FIRST_ROW = ".ptable tbody tr:first-child"
COUNT_LINE = ".actions-bar__count"
EMPTY = "Chưa có proxy nào — bấm Nhập proxy để thêm"

# Where the element's middle is, once scrolled into view, the element itself is hit (no toast over it).
UNCOVERED_JS = """
const e = document.querySelector(arguments[0]);
if (!e) return false;
e.scrollIntoView({block: 'nearest'});
const r = e.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return !!hit && (e === hit || e.contains(hit));
"""


def vi(n):
    """n as the page writes it (vi: "3.000")."""
    return f"{n:,}".replace(",", ".")


class Store:
    """The store file, read beside kavrel (WAL: each read sees the last commit)."""

    def __init__(self, home):
        self.uri = f"file:{db_path(home)}?mode=ro"

    def one(self, sql, *args):
        con = sqlite3.connect(self.uri, uri=True, isolation_level=None)
        try:
            return con.execute(sql, args).fetchone()
        finally:
            con.close()

    def count(self):
        return self.one("SELECT count(*) FROM proxies")[0]

    def in_group(self, group):
        return self.one("SELECT count(*) FROM proxies WHERE group_name = ?", group)[0]

    def name(self, row):
        found = self.one("SELECT name FROM proxies WHERE id = ?", row)
        return found[0] if found else None


class ListWritesInKavrel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TemporaryHome(prefix="kavrel-list-writes-", ignore_cleanup_errors=True)
        cls.addClassCleanup(cls.home.cleanup)
        make_store(KAVREL_DEV, cls.home.name, COUNT, [(GROUP, GROUP_SIZE)])
        cls.store = Store(cls.home.name)
        env = dict(private_env(cls.home.name), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        cls.driver = Driver(env, KAVREL, offline_config(cls.home.name))
        cls.addClassCleanup(cls.driver.quit)
        cls.driver.wait_js("document.querySelector('.app .page')", seconds=LONGEST_S)
        cls.driver.watch_errors()

    def tearDown(self):
        self.assertEqual(self.driver.errors(), [])

    def click(self, css, text=None):
        """A real click on the middle of css once nothing covers it; text: what it must read."""
        d = self.driver
        d.wait_js(f"(() => {{ {UNCOVERED_JS} }})()", css, seconds=LONGEST_S)
        if text is not None:
            self.assertEqual(d.run("return document.querySelector(arguments[0]).textContent.trim()", css), text)
        d.pointer_click(css)

    def pick(self, css, *keys):
        """Opens the drop-down css with a real click and picks an entry by keys in kavrel's own popup."""
        self.click(css)
        self.assertTrue(wait_for(option_popup), f"{css} opens")
        Driver.keys(*keys)
        self.assertTrue(wait_for(lambda: option_popup() is None), f"{css} closes")

    def count_line(self):
        return self.driver.text(COUNT_LINE)

    def shows(self, line, rows):
        """The page's count line reads line, with rows rows shown and none loading."""
        self.driver.wait_js("document.querySelector(arguments[0])?.textContent === arguments[1]"
                            " && document.querySelectorAll('.ptable tbody tr').length === arguments[2]"
                            " && !document.querySelector('.table-wrap.is-loading')",
                            COUNT_LINE, line, rows, seconds=LONGEST_S)

    def test_1_edit_a_name(self):
        d = self.driver
        self.click(".nav__link[href='#/proxies']")
        d.wait_js(counted(COUNT), seconds=LONGEST_S)
        self.assertEqual(self.count_line(), f"{vi(COUNT)} proxy")
        self.assertEqual(self.store.count(), COUNT)
        row = int(d.run(f"return document.querySelector('{FIRST_ROW} [id^=\"px-name-\"]').id.slice(8)"))
        old = self.store.name(row)
        self.click(f"{FIRST_ROW} .row-actions .icon-btn:not(.icon-btn--danger)")
        d.wait_js("document.querySelector('dialog[open]') && document.activeElement?.id === 'pf-name'"
                  " && document.activeElement.value === arguments[0]", old)
        Driver.keys("ctrl+a")
        Driver.type(RENAMED)
        Driver.keys("Return")
        d.wait_js(f"{NO_DIALOG} && document.getElementById(arguments[0])?.textContent === arguments[1]",
                  f"px-name-{row}", RENAMED)
        self.assertEqual(self.store.name(row), RENAMED)
        self.assertEqual(self.count_line(), f"{vi(COUNT)} proxy")
        self.assertEqual(self.store.count(), COUNT)

    def test_2_bulk_edit_moves_the_filtered_group(self):
        d = self.driver
        self.assertEqual(d.group_entries(), ["Tất cả nhóm", f"{GROUP} ({GROUP_SIZE})"])
        self.click("#px-group")
        d.wait_js("document.querySelector('#px-group-list [role=option]')")
        Driver.keys("Down", "Return")
        self.shows(f"{GROUP_SIZE} proxy", GROUP_SIZE)
        self.assertEqual(d.run("return document.querySelector('#px-group').value"), GROUP)
        self.click(".ptable thead input")
        self.shows(f"{GROUP_SIZE} proxy · đã chọn {GROUP_SIZE}", GROUP_SIZE)
        self.click(".actions-bar__btns button[title='Sửa đã chọn']")
        d.wait_js("document.querySelector('dialog[open] .dialog__title')?.textContent"
                  " === arguments[0]", f"Sửa {GROUP_SIZE} proxy đã chọn")
        self.click("#bulk-groupOn")
        d.wait_js("document.activeElement?.id === 'bulk-group'")
        Driver.type(MOVED)
        d.wait_js("document.querySelector('#bulk-group').value === arguments[0]", MOVED)
        self.click("dialog[open] button[type=submit]", "Áp dụng")
        d.wait_js(NO_DIALOG, seconds=LONGEST_S)
        # The filter follows its rows into their new group, the selection with them.
        self.shows(f"{GROUP_SIZE} proxy · đã chọn {GROUP_SIZE}", GROUP_SIZE)
        self.assertEqual(d.run("const s = document.querySelector('#px-group');"
                               "return [s.value, s.querySelector('.picker__value').textContent]"),
                         [MOVED, f"{MOVED} ({GROUP_SIZE})"])
        self.assertEqual(d.run("return [...new Set([...document.querySelectorAll('.ptable tbody td:nth-child(4)')]"
                               ".map(c => c.textContent))]"), [MOVED])
        self.assertEqual((self.store.in_group(MOVED), self.store.in_group(GROUP)), (GROUP_SIZE, 0))
        self.assertEqual(self.store.count(), COUNT)

    def test_3_delete_one(self):
        d = self.driver
        row = int(d.run(f"return document.querySelector('{FIRST_ROW} [id^=\"px-name-\"]').id.slice(8)"))
        self.click(f"{FIRST_ROW} .row-actions .icon-btn--danger")
        d.wait_js("document.querySelector('dialog[open]')?.textContent.includes('Xoá 1 proxy?')")
        self.click("dialog[open] .btn--danger", "Xoá 1 proxy")
        d.wait_js(NO_DIALOG, seconds=LONGEST_S)
        left = GROUP_SIZE - 1
        self.shows(f"{left} proxy · đã chọn {left}", left)
        self.assertFalse(d.run("return !!document.getElementById(arguments[0])", f"px-name-{row}"))
        self.assertIsNone(self.store.name(row))
        self.assertEqual((self.store.count(), self.store.in_group(MOVED)), (COUNT - 1, left))

    def test_4_import_ten(self):
        d = self.driver
        self.click(".nav__link[href='#/import']")
        self.click("#imp-text")
        # A line break typed within a text was lost: Return is pressed as a key of its own.
        for i, line in enumerate(IMPORTED):
            if i:
                Driver.keys("Return")
            Driver.type(line)
        d.wait_js("document.querySelector('#imp-text').value === arguments[0]", "\n".join(IMPORTED),
                  seconds=LONGEST_S)
        self.click(".import-actions button[type=submit]", "Nhập")
        d.wait_js("document.querySelector('#imp-res-added strong')?.textContent === arguments[0]",
                  str(len(IMPORTED)), seconds=LONGEST_S)
        self.click(".import-result button", "Xem danh sách proxy")
        total = COUNT - 1 + len(IMPORTED)
        self.shows(f"{vi(total)} proxy", 50)
        self.assertEqual(self.store.count(), total)
        self.assertEqual(self.store.one("SELECT count(*) FROM proxies WHERE server LIKE '127.255.0.%'")[0],
                         len(IMPORTED))

    def test_5_delete_every_row(self):
        d = self.driver
        total = COUNT - 1 + len(IMPORTED)
        # Every row on one page: "Tất cả", the size drop-down's last entry.
        self.pick("#px-page-size", "End", "Return")
        d.wait_js("document.querySelector('.table-wrap--window')"
                  " && document.querySelector('#px-page-size').selectedOptions[0].text === 'Tất cả'",
                  seconds=LONGEST_S)
        self.click(".ptable thead input")
        d.wait_js("document.querySelector(arguments[0])?.textContent === arguments[1]",
                  COUNT_LINE, f"{vi(total)} proxy · đã chọn {vi(total)}")
        self.click(".actions-bar__btns button[title='Xoá đã chọn']")
        d.wait_js("document.querySelector('dialog[open]')?.textContent.includes(arguments[0])",
                  f"Xoá {vi(total)} proxy?")
        self.click("dialog[open] .btn--danger", f"Xoá {vi(total)} proxy")
        d.wait_js(f"{NO_DIALOG} && document.querySelector('.state__title')?.textContent === arguments[0]"
                  " && !document.querySelector('.ptable')", EMPTY, seconds=LONGEST_S)
        self.assertIsNone(self.count_line())
        self.assertEqual(self.store.count(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
