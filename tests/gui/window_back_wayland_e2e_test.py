#!/usr/bin/env python3
"""The window comes back on weston (kavrel a native Wayland client of Debian's weston, headless): closed with its
own title-bar button (pressed as a screen reader presses it), it leaves the screen, and starting kavrel again, with a
launcher's activation token, maps it on the screen again; once with no tray in the session (the window minimized,
which weston's shell offers no way back from) and once with a tray host's watcher standing in (the window hidden).

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL TRAY_WATCHER.
"""
import os
import subprocess
import sys
import tempfile
import unittest

from drop_down_wayland_e2e_test import NestedWeston
from harness import StandIn, TemporaryHome, end_processes, offline_config, reader_env, wait_for

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
TRAY_WATCHER = sys.argv[2] if len(sys.argv) > 2 else "tray_watcher"
PRESS_CLOSE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "press_close.py")


class HeadlessWeston(NestedWeston):
    """weston on its headless back end, its desktop shell and scene graph as NestedWeston's."""

    def __enter__(self):
        self.runtime = tempfile.mkdtemp(prefix="kavrel-weston-")
        self.socket = f"kavrel-test-{os.getpid()}"
        self.log = os.path.join(self.runtime, "weston.log")
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(
                ["weston", "--backend=headless-backend.so", "--width=1280", "--height=900",
                 f"--socket={self.socket}", "--idle-time=0", "--no-config", "--debug"],
                env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime), stdout=log, stderr=log)
        if not wait_for(lambda: os.path.exists(os.path.join(self.runtime, self.socket))):
            self.__exit__()
            raise RuntimeError("weston did not start")
        return self


def press_close(pid):
    """kavrel's title-bar close button pressed as a screen reader presses it."""
    return subprocess.run(["/usr/bin/python3", PRESS_CLOSE, str(pid)], timeout=120).returncode == 0


class WindowComesBackOnWayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.weston = HeadlessWeston().__enter__()
        cls.addClassCleanup(cls.weston.__exit__)

    def shown(self):
        return self.weston.views("xdg_toplevel")

    def close_and_start_again(self, home, env, tray=None):
        proc = subprocess.Popen([KAVREL, "--automation", *offline_config(home)], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            if tray is not None:
                self.assertEqual(tray.line_starting("org.kde.StatusNotifierItem", 60),
                                 f"org.kde.StatusNotifierItem-{proc.pid}-1", "kavrel's tray item registers")
            self.assertTrue(wait_for(self.shown, 60), "kavrel shows its window")
            self.assertTrue(press_close(proc.pid), "the title bar's close button is pressed")
            self.assertTrue(wait_for(lambda: not self.shown()), "closing takes the window off the screen")
            self.assertIsNone(proc.poll(), "closing does not end kavrel")
            second = subprocess.run([KAVREL], env=dict(env, XDG_ACTIVATION_TOKEN="kavrel-test-token"),
                                    capture_output=True, timeout=60)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertTrue(wait_for(self.shown), "starting kavrel again shows its window")
            # And once more: the window closed again comes back again.
            self.assertTrue(press_close(proc.pid))
            self.assertTrue(wait_for(lambda: not self.shown()))
            self.assertEqual(subprocess.run([KAVREL], env=env, timeout=60).returncode, 0)
            self.assertTrue(wait_for(self.shown), "a later start shows it again")
        finally:
            end_processes([proc.pid])
            proc.wait()

    def env(self, home):
        env = self.weston.client_env(dict(reader_env(home), LANGUAGE="en", LC_ALL="C.UTF-8"))
        env.pop("XDG_ACTIVATION_TOKEN", None)
        return env

    def test_without_a_tray(self):
        with TemporaryHome(prefix="kavrel-back-", ignore_cleanup_errors=True) as home:
            self.close_and_start_again(home, self.env(home))

    def test_with_a_tray(self):
        with TemporaryHome(prefix="kavrel-back-", ignore_cleanup_errors=True) as home:
            env = self.env(home)
            watcher = StandIn(TRAY_WATCHER, env)
            try:
                self.assertEqual(watcher.next_line(), "ready")
                self.close_and_start_again(home, env, watcher)
            finally:
                watcher.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
