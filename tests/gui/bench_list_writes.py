#!/usr/bin/env python3
"""Writes and visits with the proxy list held, inside the real kavrel at 1,000,000 stored proxies under the default
collector, with real pointer clicks and keys (XTest, through xdotool under Xvfb). From the action to its result
painted, each ROUNDS times: an edit of one proxy's name (Return in the edit dialog, to the renamed row); a bulk edit
renaming a group (its group filter, the head checkbox, "Sửa đã chọn", "Đổi nhóm", a click on "Áp dụng", to rows of
the renamed group shown); an import of 10 lines on the Import page (a click on "Nhập", to its report; one on "Xem danh
sách proxy", to the list counting them); a delete of one (the confirm's click, to the count one lower). Then a visit
to Home (a click on its link, to the picker loaded), one to the list (to its first rows) and a search typed there
(its last key, to the filtered rows), ROUNDS times after the writes and again during each of CHECKS checks of
CHECKED proxies (a group filter, "Kiểm tra … proxy đang hiện"). The web process's resident memory (VmRSS, what a
system monitor shows, with RssAnon beside it) is sampled throughout: its peak, and its value a minute after the last
action and the last check's end with the page left on the list, with the web process's CPU time over the session
beside it. The session runs at 100,000 and at a million, each with the window composited (as WebKitGTK does where
there is a GPU, software GL standing in) and not (as kavrel paints it where there is none).

The proxies are SOCKS5 on loopback addresses at a closed port, so every probe of the check is refused at once and
nothing leaves the machine; every other address kavrel asks is a closed loopback port (offline_config). Printed by
scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL KAVREL_DEV [COUNT...] (by default 100,000 and
1,000,000).
"""
import os
import sys
import time
from collections import defaultdict

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import (
    HOME_LOADED, MODES, CpuTime, Resident, arm_script, cpu_text, make_store, median, shown_at, web_process)

COUNTS = (100_000, 1_000_000)
ROUNDS = 3
CHECKS = 2
GROUP, GROUP_SIZE = "G50", 50  # renamed by the bulk edits; the lowest ids, so the first rows of any list it is in
CHECK_GROUP, CHECKED = "Checked", 100_000  # checked during the visits; half the store when that is smaller
SEARCH = "127.0.1"  # a strict part of the stored servers at any size; the keys before its last never reach the list
IMPORTED = 10
TARGET_MS = 500
TARGET_MB = {100_000: 400, 1_000_000: 1000}
AFTER_TARGET_MB = {1_000_000: 800}  # AFTER_S after
AFTER_S = 60  # the memory's last reading comes this long after the last action and the check's end
LONGEST_S = 300  # no wait is longer, but the check's end
BULK_WAIT_S = 30  # how long the rows of a renamed group are awaited
CHECK_END_S = 1800

ARM = arm_script("""
const [awaited, value] = arguments;
const countText = () => document.querySelector(".actions-bar__count")?.textContent ?? "";
const counts = (n) => {
  const line = `${n.toLocaleString("vi")} proxy`;
  return countText() === line || countText().startsWith(`${line} ·`);
};
const settled = () => document.querySelector(".ptable tbody tr") && !document.querySelector(".table-wrap.is-loading");
const seen = {
  home: () => """ + HOME_LOADED + """,
  rows: () => document.querySelector(".ptable tbody tr"),
  renamed: () => document.getElementById(`px-name-${value.id}`)?.textContent === value.name,
  report: () => document.querySelector("#imp-res-added strong")?.textContent === value.toLocaleString("vi"),
  count: () => counts(value) && settled(),
  search: () => countText() !== "" && !counts(value) && settled(),
  group: () => !document.querySelector("dialog[open]") && settled() &&
    [...document.querySelectorAll(".ptable tbody td:nth-child(4)")].some((cell) => cell.textContent === value),
}[awaited];
""")
# What the list page shows: its count line and its empty state's title.
SHOWN = ("[document.querySelector('.actions-bar__count')?.textContent, "
         "document.querySelector('.state__title')?.textContent]")
FIRST_ROW = ".ptable tbody tr:first-child"
# A modal dialog still closing takes the next click, wherever it lands.
NO_DIALOG = "!document.querySelector('dialog[open]')"


def at_start(do):
    """An action that does do and gives the wall time in s it began."""
    def act():
        began = time.time()
        do()
        return began
    return act


click = at_start(Driver.click_pointer)
press_return = at_start(lambda: Driver.keys("Return"))


def type_search():
    """SEARCH typed; the wall time of its last key (the keys before it come within the list's typing pause)."""
    Driver.type(SEARCH[:-1])
    began = time.time()
    Driver.type(SEARCH[-1])
    return began


def counted(n):
    """The page's condition: the list counts n proxies, its rows shown."""
    line = f"{n:,} proxy".replace(",", ".")
    return (f"document.querySelector('.ptable tbody tr') && !document.querySelector('.table-wrap.is-loading') && "
            f"/^{line.replace('.', '[.]')}( ·|$)/.test(document.querySelector('.actions-bar__count')?.textContent)")


class Session:
    """One kavrel on the store, its web process's memory sampled from Home's first load on; each action's ms by
    what it was."""

    def __init__(self, kavrel, home, count, composited):
        self.d = Driver(dict(private_env(home, composited), LANGUAGE="vi"), kavrel, offline_config(home))
        self.count, self.last, self.memory, self.cpu = count, 0.0, None, None
        self.times, self.missed = defaultdict(list), defaultdict(list)

    def start(self):
        self.d.wait_js(HOME_LOADED, seconds=LONGEST_S)
        self.memory = Resident(web_process(self.d.children()[0]))
        self.cpu = CpuTime(self.memory.pid)
        self.to_list()

    def timed(self, what, awaited, value, act, seconds=LONGEST_S):
        """Does act with the page watched for the awaited change; its ms under what, or what the page showed when
        the change never came."""
        self.d.run(ARM, awaited, value)
        began = act()
        try:
            shown, _ = shown_at(self.d, seconds)
            self.times[what].append((shown - began) * 1000)
        except AssertionError:
            # The watch's timer stops; the page's own state says what it shows instead.
            self.d.run("window.__probe.shown = {at: -Infinity, wall: 0};")
            self.missed[what].append((seconds, " | ".join(filter(None, self.d.run(f"return {SHOWN}")))))
        self.last = time.monotonic()

    def to_list(self):
        self.d.pointer_click(".nav__link[href='#/proxies']")
        self.d.wait_js(counted(self.count), seconds=LONGEST_S)

    def edit(self, round_):
        d, name = self.d, f"renamed-{round_ + 1}"
        row = int(d.run(f"return document.querySelector('{FIRST_ROW} [id^=\"px-name-\"]').id.slice(8)"))
        d.pointer_click(f"{FIRST_ROW} .row-actions .icon-btn:not(.icon-btn--danger)")
        d.wait_js("document.activeElement?.id === 'pf-name'", seconds=LONGEST_S)
        Driver.keys("ctrl+a")
        Driver.type(name)
        self.timed("edit", "renamed", {"id": row, "name": name}, press_return)
        d.wait_js(NO_DIALOG, seconds=LONGEST_S)

    def bulk(self, group, renamed):
        d = self.d
        d.wait_js("Number(document.querySelector('#px-group-marked [role=option]')?.getAttribute('aria-setsize')) > 1",
                  seconds=LONGEST_S)
        d.choose_group(group)
        d.wait_js(counted(GROUP_SIZE), seconds=LONGEST_S)
        if not d.run("return document.querySelector('.ptable thead input').checked"):
            d.pointer_click(".ptable thead input")
        d.wait_js(f"document.querySelector('.actions-bar__count')?.textContent.endsWith('đã chọn {GROUP_SIZE}')")
        d.pointer_click(".actions-bar__btns button:nth-child(3)")
        d.pointer_click("#bulk-groupOn")
        d.wait_js("!document.querySelector('#bulk-group').disabled")
        # Set as typed: typing into the field's suggestions would open their popup over the dialog.
        d.fill("#bulk-group", renamed)
        d.point_at("dialog[open] button[type=submit]")
        self.timed("bulk", "group", renamed, click, BULK_WAIT_S)
        if d.run("return !!document.querySelector('dialog[open]')"):
            Driver.keys("Escape")
        d.wait_js(NO_DIALOG, seconds=LONGEST_S)

    def import_lines(self, round_):
        d = self.d
        d.pointer_click(".nav__link[href='#/import']")
        d.fill("#imp-text", "\n".join(f"127.255.{round_}.{i}:1" for i in range(IMPORTED)))
        d.point_at(".import-actions button[type=submit]")
        self.timed("import", "report", IMPORTED, click)
        self.count += IMPORTED
        d.point_at(".import-result button")
        self.timed("import list", "count", self.count, click)
        d.wait_js(counted(self.count), seconds=LONGEST_S)

    def delete(self):
        d = self.d
        d.pointer_click(f"{FIRST_ROW} .row-actions .icon-btn--danger")
        d.point_at("dialog[open] .btn--danger")
        self.count -= 1
        self.timed("delete", "count", self.count, click)
        d.wait_js(f"({counted(self.count)}) && {NO_DIALOG}", seconds=LONGEST_S)

    def visits(self, when):
        """Home, the list and a search typed there, timed under when."""
        d = self.d
        d.point_at(".nav__link[href='#/']")
        self.timed(f"{when} home", "home", None, click)
        d.point_at(".nav__link[href='#/proxies']")
        self.timed(f"{when} list", "rows", None, click)
        d.wait_js(counted(self.count), seconds=LONGEST_S)
        d.pointer_click("#px-search")
        self.timed(f"{when} search", "search", self.count, type_search)

    def checking(self):
        return self.d.run("return !!document.querySelector('.progress')")

    def quit(self):
        self.d.quit()


def session(kavrel, home, count, checked, composited):
    """Each action's ms by what it was, the ones never shown, the rounds made during the check, the memory's peak
    and its last reading in MB, the web process's CPU time over the session (CpuTime.used)."""
    s = Session(kavrel, home, count, composited)
    try:
        s.start()
        for round_ in range(ROUNDS):
            s.edit(round_)
        group = GROUP
        for round_ in range(ROUNDS):
            renamed = f"{GROUP}-{round_ + 1}"
            s.bulk(group, renamed)
            group = renamed
        for round_ in range(ROUNDS):
            s.import_lines(round_)
        for _ in range(ROUNDS):
            s.delete()
        for _ in range(ROUNDS):
            s.visits("after")
        during = []
        for _ in range(CHECKS):
            s.d.fill("#px-search", "")
            s.d.wait_js(counted(s.count), seconds=LONGEST_S)
            s.d.choose_group(CHECK_GROUP)
            s.d.wait_js(counted(checked), seconds=LONGEST_S)
            s.d.pointer_click(".actions-bar__btns button:nth-child(2)")
            s.d.wait_js("document.querySelector('.progress')", seconds=LONGEST_S)
            rounds = 0
            while rounds < ROUNDS and s.checking():
                s.visits("during")
                rounds += s.checking()
            during.append(rounds)
            s.d.wait_js("!document.querySelector('.progress')", seconds=CHECK_END_S)
        s.d.wait_js("document.querySelector('.ptable tbody tr')", seconds=LONGEST_S)
        time.sleep(max(0.0, max(s.last, time.monotonic()) + AFTER_S - time.monotonic()))
        after = s.memory.last()
        return s.times, s.missed, during, s.memory.close(), after, s.cpu.used()
    finally:
        s.quit()


def main():
    kavrel, kavrel_dev = sys.argv[1], sys.argv[2]
    for count in [int(c) for c in sys.argv[3:]] or COUNTS:
        for mode, composited in MODES:
            report(kavrel, kavrel_dev, count, mode, composited)


def report(kavrel, kavrel_dev, count, mode, composited):
    checked = min(CHECKED, count // 2)
    with TemporaryHome(prefix="kavrel-bench-", ignore_cleanup_errors=True) as home:
        make_store(kavrel_dev, home, count, [(GROUP, GROUP_SIZE), (CHECK_GROUP, checked)])
        times, missed, during, peak, after, used = session(kavrel, home, count, checked, composited)
    n = f"{count:,} proxies, {mode}"
    print(f"Writes and visits with the list held, real clicks and keys under Xvfb, default collector, each {ROUNDS} "
          f"times:")
    rows = [("edit", "edit of one name, Return to the renamed row painted"),
            ("bulk", f"bulk edit renaming a group of {GROUP_SIZE}, \"Áp dụng\" clicked to its rows painted"),
            ("import", f"import of {IMPORTED} lines, \"Nhập\" clicked to its report painted"),
            ("import list", f"import of {IMPORTED} lines, \"Xem danh sách proxy\" clicked to the list counting them"),
            ("delete", "delete of one, the confirm clicked to the count one lower painted")]
    for when, said in (("after", "after the writes"), ("during", f"during {CHECKS} checks of {checked:,}")):
        rows += [(f"{when} home", f"{said}, a click on Home to its picker loaded"),
                 (f"{when} list", f"{said}, a click on the list to its first rows painted"),
                 (f"{when} search", f"{said}, a search typed, its last key to the filtered rows painted")]
    for what, said in rows:
        took, never = times[what], missed[what]
        if never:
            seconds, shown = never[0]
            print(f"  {n}, {said}: {seconds * 1000} ms or longer: never shown in {len(never)} of "
                  f"{len(never) + len(took)}, the page showing {shown!r} (target < {TARGET_MS} ms)")
        elif took:
            print(f"  {n}, {said}: {max(took):.0f} ms, the slowest of {len(took)}; median {median(took):.0f} ms "
                  f"(target < {TARGET_MS} ms)")
        if took:
            print(f"    each: {'/'.join(f'{ms:.0f}' for ms in took)} ms")
    print(f"  {n}, rounds of visits made wholly during each check: {'/'.join(map(str, during))} of {ROUNDS}")
    rss, anon, anon_peak = peak
    target = TARGET_MB.get(count)
    said = f" (target ≤ {target} MB)" if target else ""
    after_target = AFTER_TARGET_MB.get(count, target)
    print(f"  {n}, web process VmRSS, peak over the session: {rss:.0f} MB, RssAnon {anon:.0f} MB of it (RssAnon's "
          f"own peak {anon_peak:.0f} MB){said}")
    print(f"  {n}, web process VmRSS {AFTER_S} s after the last action and the last check's end, the page on the list: "
          f"{after[0]:.0f} MB, RssAnon {after[1]:.0f} MB" + (f" (target ≤ {after_target} MB)" if after_target else ""))
    print(f"  {n}, web process over the session: {cpu_text(used)}")


if __name__ == "__main__":
    main()
