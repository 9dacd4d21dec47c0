#!/usr/bin/env python3
"""Failures, long groups and the lock screen inside the real kavrel on small screens, by real clicks and keys: a window
of 1024×600, and one of 760×520 with larger text (GDK_DPI_SCALE=1.25), on X11 (Xvfb, no window manager) and on
Debian's weston (kavrel a native Wayland client of its kiosk shell, which gives the window the whole screen).

In each of the four:
- an export that fails (its folder bound read-only) while the toast of the export before it still shows takes that
  toast away, and its titled alert stands wholly in view, clear of every toast;
- a group of 128 characters chosen in the add dialog's, the bulk edit's and Import's group fields shows, once the
  field is left, the tail that tells it apart, wholly inside the field, the field keeping the whole name; Return with
  the field's list open and no entry marked closes the list and submits nothing (the dialog stays);
- a Settings switch at the bottom of the view whose save fails (the data folder read-only): its alert and the switch
  both wholly in view;
- a restore with the store held by another program says that it waits, never goes back to an earlier step, and
  fails under the title "Không khôi phục được"; a delete then fails under "Không xoá được", in view in its dialog;
- the lock screen, with no tray in the session, names the hot keys where they work (X11) and not where they do not
  (weston without a shortcuts portal).

Run by CTest through run-e2e inside a mount namespace of its own (unshare); needs root. argv: KAVREL KAVREL_DEV.
"""
import os
import subprocess
import sys
import tempfile
import unittest

from bench_group_menu import seed_groups
from drop_down_place_e2e_test import SEEN_JS, STILL_JS
from drop_down_wayland_e2e_test import NestedWeston
from failure_place_e2e_test import HeldByAnotherProgram, read_only
from harness import (Driver, TemporaryHome, offline_config, private_env, visible_windows, wait_for,
                     xdotool_fields)

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
KAVREL_DEV = sys.argv[2] if len(sys.argv) > 2 else "kavrel-dev"

DATA = "data/vn.telmor.kavrel"
GROUPS = 6
HEAD = ("Nhóm khách hàng doanh nghiệp lớn ở miền Bắc, chi nhánh trung tâm thương mại quận Hoàn Kiếm tại Hà Nội, "
        "toà nhà số 3, tầng 12, phòng ")


def group(i):
    """A group's name of 128 characters (the most a group holds) that only its last digits tell apart."""
    return f"{HEAD[:124]}{i:04d}"


PASSWORD = "khoa-0000"

# Whether each element of targets lies wholly where it can be seen, and clear of every toast; else what is wrong.
SEEN_CLEAR_JS = """
const wrong = [];
for (const el of targets) {
  const r = el.getBoundingClientRect(), box = seen(el);
  if (!inside(r, box, 0)) wrong.push(`${el.id || el.className} ${show(r)} outside ${show(box)}`);
  for (const t of document.querySelectorAll('.toast')) {
    const o = t.getBoundingClientRect();
    if (o.left < r.right && r.left < o.right && o.top < r.bottom && r.top < o.bottom)
      wrong.push(`${el.id || el.className} ${show(r)} under the toast ${show(o)}`);
  }
}
return wrong;
"""

# The last pointer place the page was told of, in its own pixels.
POINTER_JS = """
if (window.__pointer === undefined) {
  window.__pointer = null;
  addEventListener('mousemove', (e) => { window.__pointer = [e.clientX, e.clientY]; }, {capture: true, passive: true});
}
return window.__pointer;
"""


class Keyboard:
    """Keys and text sent through the X server to the X window self.window, as a person types."""

    def focus(self):
        """The X server's keyboard focus on the window. weston's x11 back end can lose a key sent just as its window
        takes the focus: it is taken once, before the first key."""
        if subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.strip() != self.window:
            subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)

    def keys(self, *keys):
        self.focus()
        subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "20", *keys], check=True)

    def type(self, text):
        self.focus()
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


class X11Window(Keyboard):
    """kavrel's window on the test's X server at size."""

    def __init__(self, env, args, size, log):
        self.driver = Driver(env, KAVREL, args, log=log)
        self.driver.wait_js("document.querySelector('.app .page')", seconds=120)
        self.window = wait_for(visible_windows)[0]
        subprocess.run(["xdotool", "windowsize", "--sync", self.window, str(size[0]), str(size[1])], check=True)
        wait_for(lambda: xdotool_fields(["getwindowgeometry", "--shell", self.window], "WIDTH", "HEIGHT") == size)

    def screen(self, x, y, scale):
        """Where the page's point (x, y) lies on the screen the pointer moves on."""
        self.focus()
        left, top = xdotool_fields(["getwindowgeometry", "--shell", self.window], "X", "Y")
        return round(left + x * scale), round(top + y * scale)

    def move(self, x, y):
        if xdotool_fields(["getmouselocation", "--shell"], "X", "Y") != (x, y):
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)

    def close(self):
        self.driver.quit()


class WestonWindow(Keyboard):
    """kavrel on weston's kiosk shell in a window of the test's X server (its x11 back end) as big as size: the
    pointer and keys sent through the X server reach kavrel through weston."""

    def __init__(self, env, args, size, log):
        self.weston = NestedWeston(size, "kiosk-shell.so").__enter__()
        self.window = self.weston.window
        self.focus()
        try:
            self.driver = Driver(self.weston.client_env(env), KAVREL, args, log=log)
            self.driver.wait_js("document.querySelector('.app .page')", seconds=120)
        except BaseException:
            self.weston.__exit__()
            raise

    def screen(self, x, y, scale):
        # The window fills weston's screen; the page lies at its bottom, as wide as it.
        height = self.driver.run("return innerHeight")
        return round(x * scale), round(self.weston.size[1] - (height - y) * scale)

    def move(self, x, y):
        self.weston.move_to(x, y)

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.weston.__exit__()


class SmallScreen:
    SESSION = X11Window
    SIZE = (1024, 600)
    DPI_SCALE = 1

    @classmethod
    def setUpClass(cls):
        cls.home = TemporaryHome(prefix="kavrel-small-", ignore_cleanup_errors=True)
        cls.addClassCleanup(cls.home.cleanup)
        seed_groups(KAVREL_DEV, cls.home.name, GROUPS, group)
        cls.data = os.path.join(cls.home.name, DATA)
        # The export's folder, which the test binds read-only, and the backup the file chooser answers with.
        cls.out = os.path.join(cls.home.name, "out")
        os.mkdir(cls.out)
        backup = os.path.join(cls.home.name, "small.json")
        entry = ('{"proxy":{"name":"r","server":"203.0.113.62","port":1080,'
                 '"protocol":{"type":"socks5","username":null,"password":null}}}')
        with open(backup, "w") as f:
            f.write('{"format":"zevrin-kavrel-backup","version":1,"proxies":[' + entry + "]}")
        env = dict(private_env(cls.home.name), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        if cls.DPI_SCALE != 1:
            env["GDK_DPI_SCALE"] = str(cls.DPI_SCALE)
        cls.log = tempfile.NamedTemporaryFile(prefix="kavrel-small-", suffix=".log")
        cls.addClassCleanup(cls.log.close)
        args = [*offline_config(cls.home.name), "--save-as", os.path.join(cls.out, "sao-luu.pxbak"), "--open", backup]
        cls.w = cls.SESSION(env, args, cls.SIZE, cls.log)
        cls.addClassCleanup(cls.w.close)
        cls.d = cls.w.driver
        d = cls.d
        d.wait_js("Math.abs(window.__lastWidth - innerWidth) < 1 || !(window.__lastWidth = innerWidth)")
        # CSS pixels per screen pixel, the page scaled with the text or not.
        cls.scale = cls.SIZE[0] / d.run("return innerWidth")
        d.watch_errors()
        # The page has the keyboard once a click in it has reached it.
        d.run(POINTER_JS)

        def focused():
            # On the page's heading, where a click does nothing else.
            x, y = d.run("const r = document.querySelector('.page__title').getBoundingClientRect();"
                         "return [(r.left + r.right) / 2, (r.top + r.bottom) / 2];")
            cls.w.move(*cls.w.screen(x, y, cls.scale))
            subprocess.run(["xdotool", "click", "1"], check=True)
            return wait_for(lambda: d.run("return document.hasFocus() && window.__pointer !== null"), 5)
        if not wait_for(focused, 120):
            raise AssertionError("the page never took the pointer and keyboard")

    def tearDown(self):
        self.assertEqual(self.d.errors(), [])

    def row(self):
        return f"{self.SESSION.__name__} {self.SIZE} text ×{self.DPI_SCALE}"

    # Real input.
    def press(self, css):
        """A real pointer click on the middle of the element as it stands, once nothing lies over it there (as a
        person waits for a toast over it to go)."""
        self.d.wait_js("(() => { const e = document.querySelector(arguments[0]), r = e.getBoundingClientRect();"
                       " const top = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);"
                       " return top !== null && e.contains(top); })()", css, seconds=30)
        x, y = self.d.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                          "return [(r.left + r.right) / 2, (r.top + r.bottom) / 2];", css)
        self.w.move(*self.w.screen(x, y, self.scale))
        # The page is told the pointer is there before the press: its place on the screen was right.
        near = lambda: (lambda p: p is not None and abs(p[0] - x) <= 2 and abs(p[1] - y) <= 2)(self.d.run(POINTER_JS))
        self.assertTrue(wait_for(near, 5), f"the pointer at {self.d.run(POINTER_JS)}, not at {x}, {y}")
        subprocess.run(["xdotool", "click", "1"], check=True)

    def keys(self, *keys):
        self.w.keys(*keys)

    def mark(self, css, name=None):
        """A selector for the first element matching css that is drawn (and whose name or text is name)."""
        find = ("[...document.querySelectorAll(arguments[0])].find(e => e.getClientRects().length"
                " && !e.disabled && (arguments[1] === null || (e.getAttribute('aria-label') || e.textContent)"
                ".trim() === arguments[1]))")
        self.d.wait_js(find, css, name)
        self.d.run(f"document.querySelector('[data-test-target]')?.removeAttribute('data-test-target');"
                   f"{find}.setAttribute('data-test-target', '');", css, name)
        return "[data-test-target]"

    def show(self, css, block="nearest"):
        """Scrolls the element into view as a person scrolls to it."""
        self.d.run("document.querySelector(arguments[0]).scrollIntoView({block: arguments[1]})", css, block)
        self.d.run_async(STILL_JS)

    def assert_seen_clear(self, *elements):
        self.d.run_async(STILL_JS)
        targets = f"const targets = [{', '.join(elements)}];"
        self.assertEqual(self.d.run(SEEN_JS + targets + SEEN_CLEAR_JS), [], self.row())

    # Item 2: a later failure of an action takes its success toast away; its alert stands clear of the toasts.
    def test_2_failed_export_after_a_saved_one(self):
        d = self.d
        d.go("settings", "[aria-labelledby=backup-export] button[type=submit]")
        d.wait_js("!document.querySelector('.toast')", seconds=30)
        # A password, so that no question comes between the click and the export.
        fields = d.run("return [...document.querySelectorAll('[aria-labelledby=backup-export] input[type=password]')]"
                       ".map((e, i) => { e.dataset.testPassword = i; return i; })")
        self.assertEqual(fields, [0, 1])
        def fill():
            for i in fields:
                d.fill(f"[data-test-password='{i}']", PASSWORD)
        fill()
        export = "[aria-labelledby=backup-export] button[type=submit]"
        self.show(export, "center")
        self.press(export)
        saved = "[...document.querySelectorAll('.toast')].find((t) => t.textContent.includes('Đã lưu sao-luu.pxbak'))"
        d.wait_js(saved, seconds=60)
        read_only(self.out, True)
        try:
            # The password again: a saved export empties its fields.
            d.wait_js(f"!document.querySelector(arguments[0]).disabled && {saved}", export)
            fill()
            self.press(export)
            alert = "document.querySelector('[aria-labelledby=backup-export] [role=alert]')"
            d.wait_js(alert, seconds=60)
            self.assertTrue(d.run(f"return {alert}.innerText").startswith("Không xuất được"), d.text(".toasts"))
            d.wait_js(f"!{saved}", seconds=2)
            self.assert_seen_clear(alert)
        finally:
            read_only(self.out, False)

    # Item 3: long groups told apart in every group field.
    def assert_told_apart(self, field, i):
        """The field, left, shows the tail that tells group i apart, wholly inside it; it holds the whole name."""
        d = self.d
        d.wait_js("document.activeElement !== document.querySelector(arguments[0])"
                  " && document.querySelector(arguments[0]).parentElement.querySelector('.picker__cut-tail')", field)
        shown = d.run("""
const input = document.querySelector(arguments[0]);
const over = input.parentElement.querySelector('.group-field__shown');
const head = over.querySelector('.picker__cut-head'), tail = over.querySelector('.picker__cut-tail');
const f = input.getBoundingClientRect(), t = tail.getBoundingClientRect(), s = getComputedStyle(input);
const left = f.left + parseFloat(s.borderLeftWidth), right = f.right - parseFloat(s.borderRightWidth);
return {value: input.value, hidden: over.getAttribute('aria-hidden'), head: head.textContent, tail: tail.textContent,
        inside: t.left >= left - 0.5 && t.right <= right + 0.5 && t.width > 0, color: s.color};
""", field)
        self.assertEqual(shown["value"], group(i), self.row())
        self.assertEqual(shown["hidden"], "true")
        self.assertEqual(shown["head"] + shown["tail"], group(i))
        self.assertTrue(shown["tail"].endswith(f"{i:04d}"), shown["tail"])
        self.assertTrue(shown["inside"], f"{field}: the tail {shown['tail']!r} is cut ({self.row()})")

    def group_field(self, field, i, leave):
        """Return in the field with its list open and nothing marked closes the list; Down i+1 times and Return
        choose group i; leave() takes focus elsewhere."""
        d = self.d
        listbox = f"#{field[1:]}-list"
        self.show(field)
        self.press(field)
        d.wait_js("document.querySelector(arguments[0] + ' [role=option]')"
                  " && !document.querySelector(arguments[1]).getAttribute('aria-activedescendant')", listbox, field)
        self.keys("Return")
        d.wait_js("!document.querySelector(arguments[0])", listbox)
        # Nothing submitted: the field and its dialog stay, with no alert a save would bring.
        self.assertTrue(d.run("const f = document.querySelector(arguments[0]), dialog = f?.closest('dialog');"
                              "return !!f && (!dialog || (dialog.open && !dialog.classList.contains('is-closing')"
                              " && !dialog.querySelector('[role=alert]')));", field), f"Return in {field} submitted")
        self.keys(*["Down"] * (i + 1))
        d.wait_js("document.querySelector(arguments[0]).getAttribute('aria-activedescendant') === arguments[1]",
                  field, f"{field[1:]}-opt-{i}")
        self.keys("Return")
        d.wait_js("!document.querySelector(arguments[0]) && document.querySelector(arguments[1]).value === arguments[2]",
                  listbox, field, group(i))
        # Focused, the field shows its own text, to be edited; nothing over it.
        self.assertFalse(d.run("return !!document.querySelector(arguments[0]).parentElement"
                               ".querySelector('.group-field__shown')", field))
        leave()
        self.assert_told_apart(field, i)

    def test_3_long_groups_in_the_add_dialog(self):
        d = self.d
        d.go("proxies", ".ptable tbody tr")
        before = len(d.invoke("list_proxies", {"filter": {}})["ok"])
        d.wait_js("!document.querySelector('dialog')")
        self.press(self.mark(".page__head button", "Thêm proxy"))
        d.wait_js("document.querySelector('dialog[open]:not(.is-closing) #pf-group')")
        self.group_field("#pf-group", 2, lambda: self.keys("shift+Tab"))
        self.assertTrue(d.run("return !!document.querySelector('dialog[open]')"), "Return submitted the dialog")
        self.assertEqual(len(d.invoke("list_proxies", {"filter": {}})["ok"]), before)
        self.keys("Escape")
        d.wait_js("!document.querySelector('dialog')")

    def test_3_long_groups_in_the_bulk_edit(self):
        d = self.d
        d.go("proxies", ".ptable tbody tr")
        d.wait_js("!document.querySelector('dialog')")
        row = self.mark(".ptable tbody input[type=checkbox]")
        self.show(row)
        self.press(row)
        d.wait_js("document.querySelector(arguments[0]).checked", row)
        self.show(self.mark("button", "Sửa đã chọn"))
        self.press("[data-test-target]")
        d.wait_js("document.querySelector('dialog[open]:not(.is-closing) #bulk-groupOn')")
        self.show("#bulk-groupOn")
        self.press("#bulk-groupOn")
        d.wait_js("!document.querySelector('#bulk-group').disabled")
        self.group_field("#bulk-group", 4, lambda: self.keys("shift+Tab"))
        self.assertTrue(d.run("return !!document.querySelector('dialog[open]')"), "Return submitted the bulk edit")
        self.assertEqual({p["group"] for p in d.invoke("list_proxies", {"filter": {}})["ok"]},
                         {group(i) for i in range(GROUPS)}, "nothing moved")
        self.keys("Escape")
        d.wait_js("!document.querySelector('dialog')")

    def test_3_long_groups_on_import(self):
        d = self.d
        d.go("import", "#imp-group")
        self.group_field("#imp-group", 5, lambda: self.keys("shift+Tab"))
        self.assertEqual(d.count(".import-grid [role=alert], .import-result"), 0, "Return started an import")

    # Item 4: a failed setting beside its switch.
    def test_4_failed_setting_beside_its_switch(self):
        d = self.d
        switch = "#set-rotate-dead"
        d.go("settings", switch)
        d.wait_js("!document.querySelector('.toast')", seconds=30)
        # The switch at the bottom of what can be seen, where its row's alert would push it out.
        d.run(SEEN_JS + """
const el = document.querySelector(arguments[0]), main = document.querySelector('main');
main.scrollTop += el.getBoundingClientRect().bottom - (seen(el).bottom - 2);
""", switch)
        d.run_async(STILL_JS)
        before = d.run(f"return document.querySelector('{switch}').checked")
        read_only(self.data, True)
        try:
            self.press(switch)
            row_alert = f"document.querySelector('{switch}').closest('.set-row').querySelector('[role=alert]')"
            d.wait_js(row_alert, seconds=60)
            d.wait_js("document.querySelector(arguments[0]).checked === arguments[1]", switch, before)
            self.assertIn("ổ đĩa chỉ cho phép đọc", d.run(f"return {row_alert}.innerText"))
            self.assert_seen_clear(row_alert, f"document.querySelector('{switch}')")
        finally:
            read_only(self.data, False)
        self.keys("space")
        d.toast("Đã lưu cài đặt.")
        d.wait_js(f"!{row_alert}", seconds=30)

    # Item 5: a restore waiting on a held store tells one story.
    def test_5_restore_with_the_store_held(self):
        d = self.d
        d.go("settings", "#backup-restore")
        d.wait_js("!document.querySelector('.toast')", seconds=30)
        pick = self.mark("[aria-labelledby=backup-restore] button", "Chọn tệp sao lưu…")
        self.show(pick, "center")
        self.press(pick)
        restore = "[aria-labelledby=backup-restore] button[type=submit]"
        d.wait_js("document.querySelector(arguments[0]) && !document.querySelector(arguments[0]).disabled", restore)
        d.run("window.__shown = [];"
              "const form = document.querySelector('[aria-labelledby=backup-restore]');"
              "new MutationObserver(() => { for (const t of form.querySelectorAll('.progress__text, [role=alert]'))"
              " if (window.__shown.at(-1) !== t.textContent) window.__shown.push(t.textContent); })"
              ".observe(form, {childList: true, subtree: true, characterData: true});")
        self.show(restore, "center")
        held = HeldByAnotherProgram(os.path.join(self.data, "proxies.db"))
        try:
            self.press(restore)
            alert = "document.querySelector('[aria-labelledby=backup-restore] [role=alert]')"
            d.wait_js(alert, seconds=60)
            shown = d.run("return window.__shown")
            steps = ["Đang đọc và kiểm tra tệp sao lưu…", "Đang chờ: một chương trình khác đang giữ dữ liệu của app…"]
            said = [s for s in shown if s.startswith("Đang ")]
            self.assertIn(steps[1], said, shown)
            # Each step once and in order: none comes back, none after the wait.
            self.assertEqual(said, [s for s in steps if s in said], shown)
            text = d.run(f"return {alert}.innerText")
            self.assertTrue(text.startswith("Không khôi phục được"), text)
            self.assertIn("đang bị một chương trình khác giữ", text)
            self.assert_seen_clear(alert)
        finally:
            held.release()

    def test_5_delete_with_the_store_held(self):
        d = self.d
        d.go("proxies", ".ptable tbody tr")
        d.wait_js("!document.querySelector('dialog')")
        row = self.mark(".ptable tbody tr button[aria-label^='Xoá ']")
        self.show(row)
        self.press(row)
        d.wait_js("document.querySelector('dialog[open]:not(.is-closing)')")
        confirm = self.mark("dialog[open] button", "Xoá 1 proxy")
        held = HeldByAnotherProgram(os.path.join(self.data, "proxies.db"))
        try:
            self.press(confirm)
            alert = "document.querySelector('dialog[open] [role=alert]')"
            d.wait_js(alert, seconds=60)
            text = d.run(f"return {alert}.innerText")
            self.assertTrue(text.startswith("Không xoá được"), text)
            self.assertIn("đang bị một chương trình khác giữ", text)
            self.assert_seen_clear(alert)
        finally:
            held.release()
        self.keys("Escape")
        d.wait_js("!document.querySelector('dialog')")
        self.assertEqual(len(d.invoke("list_proxies", {"filter": {}})["ok"]), GROUPS, "nothing deleted")

    # Item 8: the lock screen's note without a tray.
    def test_8_lock_screen_names_the_hot_keys_where_they_work(self):
        d = self.d
        status = d.invoke("hotkey_status")["ok"]
        self.assertFalse(status.get("tray"), "no tray in this session")
        work = not status.get("unavailable") and status.get("enabled") and not status.get("failed")
        self.assertEqual(bool(work), self.SESSION is X11Window, status)
        # The lock set by keys: the new password, Tab, again, Return.
        d.go("settings", "[aria-labelledby=set-lock] input[type=password]")
        first = "[aria-labelledby=set-lock] input[type=password]"
        self.show(first, "center")
        self.press(first)
        d.wait_js("document.activeElement === document.querySelector(arguments[0])", first)
        self.w.type(PASSWORD)
        self.keys("Tab")
        self.w.type(PASSWORD)
        self.keys("Return")
        lock = self.mark("[aria-labelledby=set-lock] button", "Khoá ngay")
        self.show(lock, "center")
        self.press(lock)
        d.wait_js("document.querySelector('.lock-card__note')", seconds=30)
        note = d.text(".lock-card__note")
        if work:
            self.assertEqual(note, "Kết nối proxy đang chạy không bị ngắt. Mở khoá để dùng các nút và phím tắt.")
        else:
            self.assertEqual(note, "Kết nối proxy đang chạy không bị ngắt. Mở khoá để dùng các nút.")


def rows():
    for session in (X11Window, WestonWindow):
        for size, dpi in (((1024, 600), 1), ((760, 520), 1.25)):
            name = f"{session.__name__[:-6]}_{size[0]}x{size[1]}"
            yield name, type(name, (SmallScreen, unittest.TestCase), {"SESSION": session, "SIZE": size, "DPI_SCALE": dpi})


globals().update(dict(rows()))


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: binds folders read-only, which needs root")
        sys.exit(0)
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
