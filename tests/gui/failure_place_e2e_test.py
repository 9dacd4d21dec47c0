#!/usr/bin/env python3
"""Failures made real, inside the real kavrel in a window of 1024×600: the store held by another program (a sqlite3
process with an open write transaction) and the data folder read-only (bound read-only over itself, so that even
root cannot write it). A real click on "Thêm proxy" brings its dialog's alert wholly into view in the dialog's body;
a Settings switch changed by a real key shows its failure in its own row and card, in Vietnamese words (no SQLite or
system code), the switch back to what is saved and no toast; the next change that saves takes it away beside
"Đã lưu cài đặt.". A restore with the store held says at once that it waits, before its failure.

Run by CTest through run-e2e inside a mount namespace of its own (unshare); needs root. argv: KAVREL.
"""
import os
import subprocess
import sys
import tempfile
import unittest

from harness import Driver, TemporaryHome, offline_config, private_env, visible_windows, wait_for, xdotool_fields

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
SIZE = (1024, 600)
DATA = "data/vn.telmor.kavrel"
RAW = ("database is locked", "os error", "Read-only", "Permission denied")

# Whether el lies wholly inside the window and inside every box around it that clips (up to its dialog).
IN_VIEW_JS = """
const el = arguments[0] instanceof Element ? arguments[0] : document.querySelector(arguments[0]);
if (!el) return 'none';
const r = el.getBoundingClientRect();
let top = 0, bottom = innerHeight;
for (let at = el.parentElement; at; at = at.parentElement) {
  const style = getComputedStyle(at);
  if (style.overflowY !== 'visible') {
    const b = at.getBoundingClientRect();
    top = Math.max(top, b.top);
    bottom = Math.min(bottom, b.bottom);
  }
  if (at instanceof HTMLDialogElement) break;
}
return r.top >= top - 1 && r.bottom <= bottom + 1 ? '' : `${r.top}-${r.bottom} outside ${top}-${bottom}`;
"""


class HeldByAnotherProgram:
    """The store's write lock held by a sqlite3 process, as another program holding the file does."""

    def __init__(self, path):
        self.proc = subprocess.Popen(["sqlite3", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.proc.stdin.write("BEGIN IMMEDIATE;\nSELECT 'held';\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "held"

    def release(self):
        self.proc.stdin.write("ROLLBACK;\n.quit\n")
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def read_only(folder, on):
    """The folder bound read-only over itself (on), or the binding taken away."""
    if on:
        subprocess.run(["mount", "--bind", folder, folder], check=True)
        subprocess.run(["mount", "-o", "remount,ro,bind", folder], check=True)
    else:
        subprocess.run(["umount", folder], check=True)


@unittest.skipUnless(os.geteuid() == 0, "binds a folder read-only")
class FailuresInPlace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TemporaryHome(prefix="kavrel-failure-place-", ignore_cleanup_errors=True)
        env = dict(private_env(cls.home.name), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        cls.log = tempfile.NamedTemporaryFile(prefix="kavrel-failure-place-", suffix=".log")
        # The backup the file chooser answers with: one proxy.
        backup = os.path.join(cls.home.name, "small.json")
        entry = ('{"proxy":{"name":"r","server":"203.0.113.62","port":1080,'
                 '"protocol":{"type":"socks5","username":null,"password":null}}}')
        with open(backup, "w") as f:
            f.write('{"format":"zevrin-kavrel-backup","version":1,"proxies":[' + entry + "]}")
        cls.d = Driver(env, KAVREL, [*offline_config(cls.home.name), "--open", backup], log=cls.log)
        cls.d.wait_js("document.querySelector('.app .page--home')", seconds=300)
        cls.window = wait_for(visible_windows)[0]
        subprocess.run(["xdotool", "windowsize", "--sync", cls.window, str(SIZE[0]), str(SIZE[1])], check=True)
        wait_for(lambda: xdotool_fields(["getwindowgeometry", "--shell", cls.window], "WIDTH", "HEIGHT") == SIZE)
        cls.d.wait_js("Math.abs(window.__lastWidth - innerWidth) < 1 || !(window.__lastWidth = innerWidth)")
        cls.data = os.path.join(cls.home.name, DATA)

    @classmethod
    def tearDownClass(cls):
        cls.d.quit()
        cls.log.close()
        cls.home.cleanup()

    def click(self, element_js):
        """A real pointer click on the element found by element_js (marked for the harness to find)."""
        self.d.run(f"document.querySelectorAll('[data-clicked]').forEach((e) => e.removeAttribute('data-clicked'));"
                   f"({element_js}).setAttribute('data-clicked', '')")
        self.d.pointer_click("[data-clicked]")

    def assert_worded(self, text):
        for raw in RAW:
            self.assertNotIn(raw, text)

    def test_add_with_the_store_held(self):
        d = self.d
        d.go("proxies")
        self.click("document.querySelector('.page__head .btn--primary')")
        d.wait_js("document.querySelector('dialog[open]:not(.is-closing) #pf-server')")
        d.fill("#pf-server", "203.0.113.61")
        d.fill("#pf-port", "3128")
        d.fill("#pf-name", "Thử khi kho bị giữ")
        add = "[...document.querySelectorAll('dialog[open] .dialog__footer button')].find((b) => b.textContent.trim() === 'Thêm proxy')"
        held = HeldByAnotherProgram(os.path.join(self.data, "proxies.db"))
        try:
            self.click(add)
            d.wait_js("document.querySelector('dialog[open] [role=alert]')", seconds=60)
            alert = "document.querySelector('dialog[open] [role=alert]')"
            text = d.run(f"return {alert}.innerText")
            self.assertIn("đang bị một chương trình khác giữ", text)
            self.assert_worded(text)
            self.assertEqual(d.run(IN_VIEW_JS, d.run(f"return {alert}")), "", "the alert out of view")
            # The title and the buttons stay in view while the body has scrolled to it.
            for part in (".dialog__title", ".dialog__footer"):
                self.assertEqual(d.run(IN_VIEW_JS, f"dialog[open] {part}"), "", part)
        finally:
            held.release()
        self.click(add)
        d.wait_js("!document.querySelector('dialog')", seconds=60)
        self.assertEqual(d.invoke("list_proxies", {"filter": {"search": "203.0.113.61"}})["ok"][0]["name"],
                         "Thử khi kho bị giữ")

    def test_setting_with_the_data_folder_read_only(self):
        d = self.d
        d.go("settings", "#set-rotate-dead")
        switch = "#set-rotate-dead"
        before = d.run(f"return document.querySelector('{switch}').checked")
        self.click(f"document.querySelector('{switch}')")  # takes focus, changes and saves
        row_alert = f"document.querySelector('{switch}').closest('.set-row').querySelector('[role=alert]')"
        d.wait_js("[...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Đã lưu cài đặt.'))")
        self.assertEqual(d.run(f"return document.querySelector('{switch}').checked"), not before)
        self.assertIsNone(d.run(f"return {row_alert}"), "the first change saved")
        d.wait_js("!document.querySelector('.toast')", seconds=30)
        read_only(self.data, True)
        try:
            subprocess.run(["xdotool", "key", "--clearmodifiers", "space"], check=True)
            d.wait_js(row_alert, seconds=60)
            text = d.run(f"return {row_alert}.innerText")
            self.assertIn("ổ đĩa chỉ cho phép đọc", text)
            self.assert_worded(text)
            d.wait_js("!document.querySelector('[aria-labelledby=set-conn] .spinner')")
            # The switch shows what is saved; no toast; the failure in view; focus kept on the switch.
            self.assertEqual(d.run(f"return document.querySelector('{switch}').checked"), not before)
            self.assertEqual(d.count(".toast"), 0, d.text(".toasts"))
            self.assertEqual(d.run(IN_VIEW_JS, d.run(f"return {row_alert}")), "")
            self.assertTrue(d.run(f"return document.activeElement === document.querySelector('{switch}')"))
            self.assertEqual(d.invoke("get_settings")["ok"]["rotateSkipDead"], not before)
        finally:
            read_only(self.data, False)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "space"], check=True)
        d.wait_js("[...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Đã lưu cài đặt.'))",
                  seconds=60)
        self.assertEqual(d.run(f"return document.querySelector('{switch}').closest('section')"
                               ".querySelectorAll('[role=alert]').length"), 0, "the failure stands beside the success")
        self.assertEqual(d.invoke("get_settings")["ok"]["rotateSkipDead"], before)

    def test_restore_with_the_store_held(self):
        d = self.d
        d.go("settings", "#backup-restore")
        pick = "[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Chọn tệp sao lưu'))"
        self.click(pick)
        restore = "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Khôi phục')"
        d.wait_js(restore)
        # What the restore's form shows, in order: its progress lines and its alerts.
        d.run("window.__shown = [];"
              "const form = document.querySelector('#backup-restore').closest('form');"
              "new MutationObserver(() => { for (const t of form.querySelectorAll('.progress__text, [role=alert]'))"
              " if (!window.__shown.includes(t.textContent)) window.__shown.push(t.textContent); })"
              ".observe(form, {childList: true, subtree: true, characterData: true});")
        held = HeldByAnotherProgram(os.path.join(self.data, "proxies.db"))
        try:
            self.click(restore)
            form_alert = "document.querySelector('#backup-restore').closest('form').querySelector('[role=alert]')"
            d.wait_js(form_alert, seconds=60)
            # Shown (and so said) that it waits for the store before the failure came, and nothing after that but
            # the failure: no count, no saving.
            shown = d.run("return window.__shown")
            self.assertEqual(shown[0], "Đang chờ: một chương trình khác đang giữ dữ liệu của app…", shown)
            self.assertEqual([s for s in shown[1:] if s.startswith("Đang ")], [], shown)
            text = d.run(f"return {form_alert}.innerText")
            self.assertIn("đang bị một chương trình khác giữ", text)
            # The action that failed named above the back end's words.
            self.assertTrue(text.startswith("Không khôi phục được"), text)
            self.assert_worded(text)
            self.assertEqual(d.run(IN_VIEW_JS, d.run(f"return {form_alert}")), "")
        finally:
            held.release()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
