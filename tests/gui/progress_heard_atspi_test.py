#!/usr/bin/env python3
"""A long restore's progress line as a screen reader hears it through AT-SPI from the real window: a backup file of
30,000 proxies with long notes (over 60 MiB, written at test time) chosen through the file dialog, its restore
started by Return on the restore button. The line is heard once as it appears, reading and checking the file before
any proxy is stored, and once at its end, naming the saving of the last rows; none of its steps is read out between.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL.
"""
import json
import os
import sys
import time
import unittest

from harness import Driver, TemporaryHome, offline_config, private_env
from picker_atspi_test import Accessibility

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
PROXIES = 30_000
READING = "Đang đọc và kiểm tra tệp sao lưu…"
ENDED = "Đang lưu…"
# The longest the restore is waited for: its ctest timeout less the set-up.
RESTORE_S = 480


def write_backup(path, count, group=None, note=None, tags=()):
    """A plain backup file as export writes its entries: count SOCKS5 proxies on 10.0.0.0/8, each in group, with
    note and tags."""
    with open(path, "w", encoding="utf-8") as f:
        f.write('{\n  "format": "zevrin-kavrel-backup",\n  "version": 1,\n  "createdAt": 1765000000,\n  "proxies": [')
        for i in range(count):
            entry = {"proxy": {"name": f"Proxy {i}", "server": f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}",
                               "port": 1080, "protocol": {"type": "socks5", "username": None, "password": None}},
                     "group": group, "note": note, "tags": list(tags)}
            f.write(("," if i else "") + "\n    " + json.dumps(entry, ensure_ascii=False))
        f.write("\n  ]\n}")


def choose_backup(d, count, seconds=60):
    """On Settings' backup card, the file given by --open chosen and its restore button focused: Return restores."""
    d.go("settings", "#set-backup")
    d.click("button", "Chọn tệp sao lưu…")
    # The file's card takes focus once drawn; the restore button is focused after it, or Return lands on the card.
    d.wait_js("document.activeElement?.matches('.backup-file')"
              " && document.activeElement.textContent.includes(arguments[0])", f"{count:,} proxy".replace(",", "."),
              seconds=seconds)
    d.run("[...document.querySelectorAll('button[type=submit]')].find(b => b.textContent.trim() === 'Khôi phục')"
          ".focus()")
    d.wait_js("document.activeElement?.textContent.trim() === 'Khôi phục'")


def live_text(r):
    """The text of a report of a line added to a live region, or None."""
    if r.get("event") != "added" or "container-live" not in r:
        return None
    return " ".join(((r.get("text") or "") + (r.get("name") or "")).split())


class ProgressHeard(unittest.TestCase):
    def test_restore_heard_at_start_and_end(self):
        with TemporaryHome(prefix="kavrel-progress-", ignore_cleanup_errors=True) as home, \
                Accessibility(speech=True) as a11y:
            backup = os.path.join(home, "sao-luu.json")
            write_backup(backup, PROXIES, group="Nhóm khôi phục", note="ghi chú dài " * 166 + "kết thúc",
                         tags=["vn"])
            self.assertGreater(os.path.getsize(backup), 64 << 20)
            env = {k: v for k, v in private_env(home).items() if k not in ("NO_AT_BRIDGE", "GTK_A11Y")}
            d = Driver(dict(env, LANGUAGE="vi", GSETTINGS_BACKEND="memory"), KAVREL,
                       offline_config(home) + ["--open", backup])
            try:
                self.restore_heard(d, a11y)
            finally:
                d.quit()

    def restore_heard(self, d, a11y):
        d.wait_js("document.querySelector('.app .page--home')", seconds=300)
        choose_backup(d, PROXIES)
        # The toasts the page shows from now on, kept: on a busy machine the restore's last step ends long after its
        # count, and its toast may have gone again before a look finds it.
        d.run("window.__toasts = []; new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach("
              "(n) => n.nodeType === 1 && (n.matches('.toast') ? [n] : n.querySelectorAll('.toast')).forEach("
              "(t) => window.__toasts.push(t.textContent))))).observe(document.body, {childList: true, subtree: true});")
        a11y.drain()
        Driver.keys("Return")

        heard = []
        # Heard until its end is said or the restore's result shows, however long a busy machine makes the restore.
        restored = "return window.__toasts.some((t) => t.includes(arguments[0]))"
        deadline = time.monotonic() + RESTORE_S
        while time.monotonic() < deadline:
            try:
                a11y.said(lambda r: heard.append(r) or live_text(r) == ENDED, 10)
                break
            except AssertionError:
                if d.run(restored, "Đã khôi phục"):
                    break
        d.wait_js(restored.removeprefix("return "), "Đã khôi phục", seconds=RESTORE_S)
        # What follows the end until the page is quiet: no step of the line comes late.
        while (line := a11y.speech.next_line(3.0)) is not None:
            heard.append(json.loads(line))
        said = [t for t in map(live_text, heard) if t and (t.startswith("Đang khôi phục") or t in (READING, ENDED))]
        self.assertEqual(said, [READING, ENDED], heard[-30:])
        d.wait_js("document.querySelector('.restore-result')", seconds=300)
        self.assertIn({"name": "Nhóm khôi phục", "count": PROXIES}, d.invoke("groups")["ok"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
