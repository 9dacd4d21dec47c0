#!/usr/bin/env python3
"""A start of kavrel right after the last one ended, every way one ends (SIGKILL, SIGTERM, SIGINT, the tray's Quit),
many times over: each start sets up within a few seconds, its window shown (or, started at log-on with --autostart,
made hidden for the tray), whether it starts while the last one is still ending or once it is gone. A kavrel that
still holds the name on the session bus but answers nothing (stopped) keeps a start waiting a few seconds at most:
the start says so in its log, then takes the name over, and the stopped one ends once it runs again.

Run by CTest through run-e2e (Xvfb, a private session bus); argv: KAVREL. Needs Debian's status-notifier-watcher.
"""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from harness import TITLE_RE, TemporaryHome, offline_config, private_env, running, wait_for
from stuck_dns_e2e_test import Watcher, gdbus

KAVREL = (sys.argv[1:2] + [""])[0]
# Far below the 25 s GtkApplication waits for a kavrel that holds the name to answer; a start that must wait for
# the last one to end waits 5 s at most.
SET_UP = 10.0
# Enough to meet a fault of one start in six in every kind of end.
ROUNDS = 10
# The item of the tray's menu that quits.
QUIT_ITEM = "6"


def windows(pid, shown):
    """kavrel's main window of the process pid (shown on screen, or at all)."""
    args = ["xdotool", "search", "--all", "--pid", str(pid), "--name", TITLE_RE]
    if shown:
        args.insert(2, "--onlyvisible")
    return subprocess.run(args, capture_output=True, text=True).stdout.split()


class StartAfterEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TemporaryHome(prefix="kavrel-start-after-end-")
        cls.env = dict(private_env(cls.home.name), GSETTINGS_BACKEND="memory")
        cls.options = offline_config(cls.home.name)
        program = shutil.which("status-notifier-watcher")
        if program is None:
            raise unittest.SkipTest("status-notifier-watcher is missing (scripts/setup installs it)")
        cls.watcher = Watcher(program, cls.env)
        cls.starts = 0

    @classmethod
    def tearDownClass(cls):
        cls.watcher.close()
        cls.home.cleanup()

    def setUp(self):
        self.started = []

    def tearDown(self):
        for proc in self.started:
            if proc.poll() is None:
                proc.send_signal(signal.SIGCONT)
                proc.kill()
            proc.wait()

    def start(self, autostart):
        """kavrel started (at log-on with autostart); its process and its log file."""
        StartAfterEnd.starts += 1
        log = os.path.join(self.home.name, f"kavrel-{self.starts}.log")
        with open(log, "w") as out:
            proc = subprocess.Popen([KAVREL, "--automation", *self.options, *(["--autostart"] if autostart else [])],
                                    env=self.env, stdout=out, stderr=subprocess.STDOUT)
        self.started.append(proc)
        return proc, log

    def assert_sets_up(self, proc, log, autostart, what):
        """The start has its window (hidden for the tray with autostart) within SET_UP seconds."""
        began = time.monotonic()
        up = wait_for(lambda: windows(proc.pid, not autostart) or proc.poll() is not None, SET_UP)
        with open(log) as f:
            said = f.read()
        self.assertTrue(up and proc.poll() is None,
                        f"{what}: set up within {SET_UP} s (took {time.monotonic() - began:.1f} s, status "
                        f"{proc.poll()})\nits log:\n{said}")
        return said

    def quit_from_the_tray(self, pid):
        item = f"org.kde.StatusNotifierItem-{pid}-1"
        self.assertTrue(wait_for(lambda: f"'{item}'" in gdbus(
            self.env, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
            "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"), 20), "the tray item registers")
        gdbus(self.env, item, "/MenuBar", "com.canonical.dbusmenu.Event", QUIT_ITEM, "clicked", "<0>", "0")

    def test_each_end(self):
        ends = {
            "SIGKILL": lambda proc: proc.kill(),
            "SIGTERM": lambda proc: proc.send_signal(signal.SIGTERM),
            "SIGINT": lambda proc: proc.send_signal(signal.SIGINT),
            "Quit": lambda proc: self.quit_from_the_tray(proc.pid),
        }
        autostart = False
        last, log = self.start(autostart)
        self.assert_sets_up(last, log, autostart, "the first start")
        for name, end in ends.items():
            for round_ in range(ROUNDS):
                # Every other round the next start comes while the last one is still ending; the others right
                # after it has gone. Every other pair of rounds at log-on.
                while_ending = round_ % 2 == 0
                next_autostart = round_ // 2 % 2 == 1
                what = (f"{name}, round {round_ + 1}, {'while it ends' if while_ending else 'once it is gone'}"
                        f"{', at log-on' if next_autostart else ''}")
                with self.subTest(what):
                    end(last)
                    if not while_ending:
                        self.assertTrue(wait_for(lambda: last.poll() is not None, 30), f"{what}: the last one ends")
                    proc, log = self.start(next_autostart)
                    self.assert_sets_up(proc, log, next_autostart, what)
                    self.assertTrue(wait_for(lambda: last.poll() is not None, 30), f"{what}: the last one ends")
                    last, autostart = proc, next_autostart

    def test_a_holder_that_answers_nothing(self):
        for round_ in range(3):
            with self.subTest(round=round_ + 1):
                stopped, log = self.start(True)
                self.assert_sets_up(stopped, log, True, "the start to stop")
                stopped.send_signal(signal.SIGSTOP)
                proc, log = self.start(round_ % 2 == 1)
                said = self.assert_sets_up(proc, log, round_ % 2 == 1, "a start while one is stopped")
                self.assertIn("vẫn giữ tên trên session bus và không trả lời", said, "it says why it waits")
                self.assertIn("kavrel này thay nó", said, "and that it took over")
                # The stopped one has lost the name: it ends as soon as it runs again, and the new one stays.
                stopped.send_signal(signal.SIGCONT)
                try:
                    self.assertTrue(wait_for(lambda: stopped.poll() is not None, 30), "the stopped one ends")
                    # Its window is found by its title, which names the page shown: while a busy machine is still
                    # loading the page, the title has yet to take that form.
                    self.assertTrue(wait_for(lambda: proc.poll() is None and windows(proc.pid, False), SET_UP)
                                    and proc.poll() is None, "the new one stays")
                finally:
                    # Ended whatever was found, so that the next round starts with no kavrel holding the name.
                    proc.send_signal(signal.SIGTERM)
                    self.assertTrue(wait_for(lambda: proc.poll() is not None, 30))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
