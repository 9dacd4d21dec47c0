#!/usr/bin/env python3
"""Delete of every row and check of every row inside the real kavrel at 1,000,000 stored proxies, with real pointer
clicks (XTest, through xdotool under Xvfb).

Delete: with "Tất cả", the head checkbox, "Xoá đã chọn" and the dialog's "Xoá 1.000.000 proxy": from the confirm's
click, kavrel's main loop's and the page's longest pause until the answer's toast and the empty list are painted,
the time to them, and the time until the store file holds no row (read beside kavrel), against two floors on copies
of the same store made in the same run: SQLite's own delete of the same ids, one prepared statement in one
transaction, and SQLite's own clear of the table (DELETE FROM proxies, no WHERE).

The request alone: the same ids posted through the page's bridge to a command that ignores them, on an empty store,
kavrel's main loop watched beside as long with nothing posted.

Check: "Kiểm tra tất cả" to the counter past 0 painted, the longest pauses meanwhile, kavrel's anonymous memory from
the click on; then "Huỷ kiểm tra" clicked 1 s after the start to the run's end painted (its toast, the counter gone).

The proxies are SOCKS5 on loopback addresses (127.a.b.c) at a closed port, so every probe is refused at once and
nothing leaves the machine; every other address kavrel asks is a closed loopback port (offline_config). Printed by
scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV [COUNT...] (by default 1,000,000).
"""
import os
import shutil
import sqlite3
import sys
import threading
import time

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, LoopWatch, Memory, arm_script, db_path, make_store, shown_at

SIZES = [1_000_000]
CANCEL_AFTER_S = 1.0
WATCH_S = 3.0  # how long the main loop is watched after a click on "Kiểm tra tất cả" or "Huỷ kiểm tra"
LONGEST_S = 300  # no wait is longer

ARM = arm_script("""
const [awaited, count] = arguments;
const shown = count.toLocaleString("vi");
const toasted = (text) => [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes(text));
const countText = () => document.querySelector(".actions-bar__count")?.textContent ?? "";
const seen = {
  deleted: () => toasted(`Đã xoá ${shown} proxy`) && (/^0 proxy/.test(countText()) ||
    document.querySelector(".state__title")?.textContent === "Chưa có proxy nào — bấm Nhập proxy để thêm"),
  progress: () => /^Đang kiểm tra [1-9]/.test(document.querySelector(".progress__text")?.textContent ?? ""),
  cancelled: () => !document.querySelector(".progress") && toasted("Đã huỷ kiểm tra proxy"),
}[awaited];
""")


def copy_home(source, target):
    shutil.copytree(source, target, dirs_exist_ok=True)
    return target


def sqlite_timed(home, delete):
    """Seconds of delete(connection) on the store, which must leave it without a row."""
    con = sqlite3.connect(db_path(home), isolation_level=None)
    ids = [(row[0],) for row in con.execute("SELECT id FROM proxies ORDER BY id")]
    start = time.monotonic()
    delete(con, ids)
    took = time.monotonic() - start
    left = con.execute("SELECT count(*) FROM proxies").fetchone()[0]
    con.close()
    if left != 0:
        raise RuntimeError(f"{left} rows left after SQLite's own delete")
    return took


def sqlite_floor(home):
    """Seconds of SQLite's own delete of every row's id, one prepared statement in one transaction."""
    def each(con, ids):
        con.execute("BEGIN")
        con.executemany("DELETE FROM proxies WHERE id = ?1", ids)
        con.execute("COMMIT")
    return sqlite_timed(home, each)


def sqlite_clear(home):
    """Seconds of SQLite's own clear of the table: DELETE FROM proxies with no WHERE, which drops every row without a
    delete of each."""
    return sqlite_timed(home, lambda con, ids: con.execute("DELETE FROM proxies"))


class EmptyWatch:
    """The moment the store file holds no row, read beside kavrel (WAL: a reader sees each commit)."""

    def __init__(self, home):
        self.path, self.at, self.stop = db_path(home), None, False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        con = sqlite3.connect(f"file:{self.path}?mode=ro", uri=True, isolation_level=None)
        while not self.stop and self.at is None:
            if con.execute("SELECT NOT EXISTS (SELECT 1 FROM proxies)").fetchone()[0]:
                self.at = time.monotonic()
            time.sleep(0.02)
        con.close()

    def close(self):
        self.stop = True
        self.thread.join()


def start(kavrel, home, page_size=None):
    d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
    d.wait_js(HOME_LOADED, seconds=LONGEST_S)
    if page_size:
        d.run(f"window.__beforeReload = true; localStorage.setItem('kavrel.page-size', '{page_size}');"
              "location.reload();")
        d.wait_js(f"!window.__beforeReload && {HOME_LOADED}", seconds=LONGEST_S)
    d.run("location.hash = '#/proxies';")
    d.wait_js("document.querySelector('.ptable tbody tr')", seconds=LONGEST_S)
    return d


def delete_all(kavrel, home, count):
    """(s from the confirm to the toast and the empty list painted, s to the store empty, main loop's longest pause
    ms, page's)."""
    d = start(kavrel, home, "all")
    try:
        d.point_at(".ptable thead input")
        Driver.click_pointer()
        d.wait_js(f"document.querySelector('.actions-bar__count')?.textContent.endsWith("
                  f"`đã chọn ${{({count}).toLocaleString('vi')}}`)", seconds=LONGEST_S)
        d.point_at(".actions-bar__btns .btn--danger")
        Driver.click_pointer()
        d.wait_js("document.querySelector('dialog[open] .btn--danger')", seconds=LONGEST_S)
        d.point_at("dialog[open] .btn--danger")
        d.run(ARM, "deleted", count)
        empty = EmptyWatch(home)
        loop = LoopWatch(d)
        pressed, clock = time.time(), time.monotonic()
        Driver.click_pointer()
        deadline = clock + LONGEST_S
        while empty.at is None and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(1.0)  # the answer's toast and the list read again after it
        main = loop.close()
        empty.close()
        toast, page = shown_at(d)
        if empty.at is None:
            raise RuntimeError("the store was never empty")
        return toast - pressed, empty.at - clock, main, page
    finally:
        d.quit()


def check_all(kavrel, home, count):
    """Two runs in one kavrel. The first: s from the click to the counter past 0 painted, the main loop's and the
    page's longest pause meanwhile, kavrel's anonymous MB at the click, its peak until the first progress and 2 s
    after; then "Huỷ kiểm tra" to the end painted. The second: "Huỷ kiểm tra" clicked CANCEL_AFTER_S after the start
    to the end painted. Each Cancel with the longest pauses meanwhile."""
    d = start(kavrel, home)
    got = {}
    try:
        d.wait_js(f"document.querySelector('.actions-bar__count')?.textContent.startsWith("
                  f"`${{({count}).toLocaleString('vi')}} proxy`)", seconds=LONGEST_S)
        memory = Memory(d.children()[0])
        d.point_at(".actions-bar__btns button:nth-child(2)")
        d.run(ARM, "progress", count)
        loop = LoopWatch(d)
        pressed, clicked = time.time(), time.monotonic()
        Driver.click_pointer()
        # Nothing else is asked of the window meanwhile: WebKitWebDriver answers one query after another.
        time.sleep(WATCH_S)
        got["first_main"] = loop.close()
        shown, got["first_page"] = shown_at(d)
        got["first"] = shown - pressed
        memory.close()
        samples = memory.samples
        got["mb_click"] = next(mb for at, mb in samples if at >= clicked)
        got["mb_peak"] = max(mb for _, mb in samples)
        got["mb_end"], got["mb_seconds"] = samples[-1][1], samples[-1][0] - clicked
        got["cancel_run"] = cancel(d, count)
        d.wait_js("document.querySelector('.actions-bar__btns button:nth-child(2):not([disabled])')",
                  seconds=LONGEST_S)
        d.point_at(".actions-bar__btns button:nth-child(2)")
        clicked = time.monotonic()
        Driver.click_pointer()
        d.wait_js("document.querySelector('.progress button')", seconds=LONGEST_S)
        time.sleep(max(0.0, clicked + CANCEL_AFTER_S - time.monotonic()))
        got["cancel_start"] = cancel(d, count)
    finally:
        d.quit()
    return got


def cancel(d, count):
    """(ms from a real click on "Huỷ kiểm tra" to the run's end painted, main loop's longest pause, page's)."""
    d.point_at(".progress button")
    d.run(ARM, "cancelled", count)
    loop = LoopWatch(d)
    pressed = time.time()
    Driver.click_pointer()
    time.sleep(WATCH_S)
    main = loop.close()
    ended, page = shown_at(d)
    return (ended - pressed) * 1000, main, page


def listed(values):
    return ", ".join(f"{v:.0f}" for v in values)


def request_alone(kavrel, home, count, rounds=5):
    """([main loop's longest pause ms in 1.5 s idle], [the same with count ids posted to `copy_proxies`, which reads
    them all and then refuses more than it copies at once], [ms to the answer]), on an empty store. The post leaves from a timer after the script returned: the
    page's own JSON text of the ids would otherwise hold up the watch's queries behind the script's."""
    os.makedirs(home)
    d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
    try:
        d.wait_js(HOME_LOADED, seconds=LONGEST_S)
        d.run("window.__ids = Array.from({length: arguments[0]}, (_, i) => i + 1);", count)
        send = ("window.__got = undefined; setTimeout(() => { const t0 = performance.now();"
                "window.webkit.messageHandlers.kavrel.postMessage({cmd: 'copy_proxies', args: {ids: window.__ids}})"
                ".then((v) => { window.__got = 'copied ' + v; }, (e) => { window.__got ="
                " String(e && e.message || e) === 'Chọn tối đa 10000 proxy mỗi lần' ? performance.now() - t0"
                " : String(e); }); }, 100);")
        idle, posted, took = [], [], []
        for _ in range(rounds):
            loop = LoopWatch(d)
            time.sleep(1.5)
            idle.append(loop.close())
            loop = LoopWatch(d)
            d.run(send)
            time.sleep(1.5)
            posted.append(loop.close())
            d.wait_js("window.__got !== undefined", seconds=LONGEST_S)
            got = d.run("return window.__got")
            if not isinstance(got, (int, float)):
                raise RuntimeError(f"the request failed: {got}")
            took.append(got)
        return idle, posted, took
    finally:
        d.quit()


def main():
    kavrel, kavrel_dev = sys.argv[1], sys.argv[2]
    counts = [int(count) for count in sys.argv[3:]] or SIZES
    print("Delete of every row and check of every row, real pointer clicks under Xvfb:")
    for count in counts:
        n = f"{count:,} proxies"
        with TemporaryHome(prefix="kavrel-bench-", ignore_cleanup_errors=True) as root:
            made = os.path.join(root, "made")
            make_store(kavrel_dev, made, count)
            floor = sqlite_floor(copy_home(made, os.path.join(root, "floor")))
            clear = sqlite_clear(copy_home(made, os.path.join(root, "clear")))
            toast, empty, main_ms, page_ms = delete_all(kavrel, copy_home(made, os.path.join(root, "delete")), count)
            print(f"  {n}, delete all, confirm clicked to the store empty: {empty:.1f} s (SQLite's own delete of the "
                  f"same ids in one transaction {floor:.1f} s; target ≤ 2× = {2 * floor:.1f} s); to its toast and the "
                  f"empty list painted {toast:.1f} s")
            print(f"  {n}, delete all, confirm clicked to the store empty and the page showing no proxy: "
                  f"{max(toast, empty) * 1000:.0f} ms (floor {clear * 1000:.0f} ms: SQLite's own clear of the table, "
                  f"DELETE FROM proxies on a copy of the same store; goal ≤ 2× floor)")
            print(f"  {n}, delete all, longest pause from the confirm to its toast: main loop {main_ms:.0f} ms (target "
                  f"≤ 100 ms), page {page_ms:.0f} ms (target ≤ 500 ms)")
            idle, posted, took = request_alone(kavrel, os.path.join(root, "alone"), count)
            print(f"  {n}, the ids alone posted to a command that ignores them, empty store: main loop's longest pause "
                  f"{listed(posted)} ms (idle beside each: {listed(idle)} ms); answered in {listed(took)} ms")
            got = check_all(kavrel, copy_home(made, os.path.join(root, "check")), count)
            print(f"  {n}, check all, click to the counter past 0 painted: {got['first'] * 1000:.0f} ms (target ≤ "
                  f"2,000 ms); longest pause: main loop in {WATCH_S:.0f} s after the click {got['first_main']:.0f} ms "
                  f"(target ≤ 100 ms), page until painted {got['first_page']:.0f} ms (target ≤ 500 ms)")
            print(f"  {n}, check all, kavrel's anonymous memory: {got['mb_click']:.0f} MB at the click, peak "
                  f"{got['mb_peak']:.0f} MB until {got['mb_seconds']:.1f} s later, {got['mb_end']:.0f} MB then")
            for what, key in (("during the run", "cancel_run"),
                              (f"{CANCEL_AFTER_S:.0f} s after the start", "cancel_start")):
                took, main_ms, page_ms = got[key]
                print(f"  {n}, check all, \"Huỷ kiểm tra\" clicked {what} to the end painted: {took:.0f} ms (target "
                      f"≤ 500 ms); longest pause: main loop in {WATCH_S:.0f} s after the click {main_ms:.0f} ms, page "
                      f"until painted {page_ms:.0f} ms")


if __name__ == "__main__":
    main()
