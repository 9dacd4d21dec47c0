#!/usr/bin/env python3
"""scripts/run ended every way a user ends it: Ctrl+C, SIGTERM, SIGHUP, several signals close together, the terminal
closing under it, kavrel ending first. Each time kavrel and the root service the script started are gone, and so
is the folder of the service's copies.

Run by CTest through run-isolated (own network and mount namespaces, Xvfb, a private session bus) and
tests/standins/silent-resolver (a name server that never answers), as root; argv: SCRIPTS_RUN BUILD_DIR. scripts/run
finds the engine (KAVREL_SING_BOX or .deps/bin/sing-box).
"""
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import termios
import threading
import time
import unittest

from harness import TITLE_RE, TemporaryHome, offline_config, private_env, running, wait_for

SCRIPT, BUILD = (sys.argv[1:3] + [""] * 2)[:2]
SOCKET = "/run/kavrel/service.sock"  # private to this mount namespace (run-isolated)
# Where scripts/run keeps the console output of the service it starts.
SERVICE_LOG = os.path.join(os.path.dirname(os.path.abspath(SCRIPT)), "..", "build", "run", "service.log")


def children(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, ValueError):
            continue
    return found


def program_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def times_asked(name):
    """How often the silent name server has been asked for name."""
    with open(os.environ["SILENT_RESOLVER_LOG"]) as f:
        return f.read().split().count(name)


def kavrel_windows():
    out = subprocess.run(["xdotool", "search", "--name", TITLE_RE], capture_output=True, text=True)
    return out.stdout.split()


class Terminal:
    """A pseudo-terminal that is the script's controlling terminal, read as a terminal window would; closing it
    hangs it up as closing that window does."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.output = b""
        self.stop = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)

    def take(self):
        """preexec_fn of the script: the terminal becomes its controlling terminal."""
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    def started(self):
        os.close(self.slave)
        self.reader.start()

    def _read(self):
        while not self.stop.is_set():
            if select.select([self.master], [], [], 0.1)[0]:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                self.output += chunk

    def close(self):
        self.stop.set()
        self.reader.join()
        os.close(self.master)


class ScriptRunEnds(unittest.TestCase):
    def setUp(self):
        self.home = TemporaryHome(prefix="kavrel-run-test-")
        self.addCleanup(self.home.cleanup)
        self.proc, self.folder = None, None

    def tearDown(self):
        self.reap()

    def reap(self):
        """What a failed case left behind: the script's processes and the service's folder."""
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        self.proc, self.folder = None, None

    def start(self, terminal=None, options=None):
        """scripts/run in a session of its own; once kavrel has set up and the service answers: the script's
        process, kavrel's pid, the service's pid and its folder. options: kavrel's test configuration options
        (offline_config's by default)."""
        home = self.home.name
        env = dict(private_env(home), KAVREL_BUILD_DIR=BUILD, GSETTINGS_BACKEND="memory", LANGUAGE="", LC_ALL="",
                   LANG="en_US.UTF-8")
        argv = [SCRIPT, "--automation", *(options or offline_config(home)), "--autostart"]
        self.assertTrue(wait_for(lambda: not kavrel_windows()), "no kavrel left from before")
        if terminal:
            proc = subprocess.Popen(argv, env=env, stdin=terminal.slave, stdout=terminal.slave,
                                    stderr=terminal.slave, start_new_session=True, preexec_fn=terminal.take)
            terminal.started()
        else:
            self.output = open(os.path.join(home, "run.log"), "w+")
            self.addCleanup(self.output.close)
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=self.output,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        self.proc = proc

        def programs():
            found = {os.path.basename(program_of(p)): p for p in children(proc.pid)}
            return found if {"kavrel", "kavrel-service"} <= found.keys() else None
        found = wait_for(programs, 120)
        self.assertTrue(found, f"scripts/run starts both programs\n{self.log(terminal)}")
        service = found["kavrel-service"]
        folder = self.folder = os.path.dirname(program_of(service))
        self.assertTrue(folder.startswith("/tmp/kavrel-run."), folder)
        self.assertTrue(wait_for(lambda: os.path.exists(SOCKET), 30), "the service answers")
        self.assertTrue(wait_for(kavrel_windows, 30), "kavrel has set up")
        return proc, found["kavrel"], service, folder

    def log(self, terminal):
        if terminal:
            return terminal.output.decode(errors="replace")
        self.output.seek(0)
        return self.output.read()

    def assert_all_gone(self, proc, kavrel, service, folder, code, terminal=None):
        try:
            status = proc.wait(timeout=90)
        except subprocess.TimeoutExpired:
            self.fail(f"scripts/run did not end\n{self.log(terminal)}")
        self.assertIn(status, code if isinstance(code, set) else {code}, self.log(terminal))
        self.assertFalse(running(kavrel), "kavrel ended")
        self.assertFalse(running(service), "the service it started is stopped")
        with open(SERVICE_LOG) as f:
            self.assertEqual(f.read().splitlines()[-1:], ["Đã dừng."], "the service stopped cleanly")
        self.assertFalse(os.path.exists(folder), "the service's folder is removed")

    def test_signals(self):
        # (what the user does, the signals in order with the pause before each, to the process group as a
        # terminal's Ctrl+C sends them or to the script alone as kill does, the script's status or statuses)
        cases = [
            ("Ctrl+C", [(0, signal.SIGINT)], "group", 130),
            ("SIGINT", [(0, signal.SIGINT)], "script", 130),
            ("SIGTERM", [(0, signal.SIGTERM)], "script", 143),
            ("SIGHUP", [(0, signal.SIGHUP)], "script", 129),
            # The shell takes signals that arrive together in its own order.
            ("SIGTERM and SIGINT at once", [(0, signal.SIGTERM), (0, signal.SIGINT)], "script", {130, 143}),
            ("Ctrl+C twice", [(0, signal.SIGINT), (0.05, signal.SIGINT)], "group", 130),
            ("SIGTERM, then SIGINT and SIGHUP while it ends",
             [(0, signal.SIGTERM), (0.3, signal.SIGINT), (0.3, signal.SIGHUP)], "script", 143),
        ]
        for name, signals, target, code in cases:
            with self.subTest(name):
                try:
                    proc, kavrel, service, folder = self.start()
                    for pause, sig in signals:
                        time.sleep(pause)
                        if target == "group":
                            os.killpg(proc.pid, sig)
                        else:
                            proc.send_signal(sig)
                    self.assert_all_gone(proc, kavrel, service, folder, code)
                finally:
                    self.reap()

    def test_terminal_closed(self):
        terminal = Terminal()
        proc, kavrel, service, folder = self.start(terminal)
        terminal.close()
        self.assert_all_gone(proc, kavrel, service, folder, 129, terminal)

    def test_signals_while_the_update_check_hangs(self):
        # The automatic update check, 10 s after the start, waits on a name that is never answered; the signal
        # still ends everything at once, not when the resolver gives up (20 s).
        if "SILENT_RESOLVER_LOG" not in os.environ:
            self.skipTest("runs under tests/standins/silent-resolver")
        config = os.path.join(self.home.name, "stuck.json")
        with open(config, "w") as f:
            json.dump({"updateUrl": "https://feed.stuck.test/kavrel.json"}, f)
        for sig, code in ((signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(sig.name):
                try:
                    before = times_asked("feed.stuck.test")
                    proc, kavrel, service, folder = self.start(options=["--test-config", config])
                    self.assertTrue(wait_for(lambda: times_asked("feed.stuck.test") > before, 30),
                                    "the update check is under way")
                    sent = time.monotonic()
                    proc.send_signal(sig)
                    self.assert_all_gone(proc, kavrel, service, folder, code)
                    # Far below the resolver's 20 s; the figure itself is scripts/bench's.
                    self.assertLess(time.monotonic() - sent, 6.0, "scripts/run ends at once")
                finally:
                    self.reap()

    def test_kavrel_ends_first(self):
        # As after the tray's Quit: kavrel exits 0, and the script stops the service after it.
        proc, kavrel, service, folder = self.start()
        os.kill(kavrel, signal.SIGTERM)
        self.assert_all_gone(proc, kavrel, service, folder, 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
