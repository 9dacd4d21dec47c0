#!/usr/bin/env python3
"""The GUI tests' temporary home: removed whole while processes still write into it that no longer descend from the
test (as kavrel's guardian, which leaves kavrel's tree on purpose), each ended first, whether it names the home in
its environment, works in it or holds a file in it open; the test's own processes that do not use it keep running.

Run by CTest; no display needed.
"""
import os
import subprocess
import unittest

from harness import TemporaryHome, running, users_of, wait_for

# Writes into its home as fast as it can, ten files in turn: each written again once a removal has taken it.
WRITER = 'i=0; while :; do i=$(((i + 1) % 10)); echo "$i" > "$HOME/cache/$i"; done'


def detached(script, *args, **popen):
    """Runs script (with args as $1...) in a session of its own whose starter ends at once, so that it is this test's
    child no more."""
    subprocess.run(["setsid", "-f", "sh", "-c", script, "sh", *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **popen)


class TemporaryHomeEndsItsUsers(unittest.TestCase):
    def test_removed_while_written_into(self):
        outside = subprocess.Popen(["sleep", "600"])
        self.addCleanup(outside.wait)
        self.addCleanup(outside.terminate)
        home = TemporaryHome(prefix="kavrel-harness-")
        self.addCleanup(home.cleanup)
        os.makedirs(f"{home.name}/cache")
        clean = {"PATH": os.environ["PATH"]}
        detached(WRITER, env=dict(os.environ, HOME=home.name))
        detached("exec sleep 600", env=clean, cwd=home.name)
        detached('exec 3>"$1/held"; exec sleep 600', home.name, env=clean, cwd="/")
        self.assertTrue(wait_for(lambda: len(os.listdir(f"{home.name}/cache")) == 10), "the writer writes")
        def three():
            found = users_of(home.name)
            return found if len(found) == 3 else None
        users = wait_for(three)
        self.assertEqual(len(users or []), 3, users_of(home.name))

        home.cleanup()
        self.assertFalse(os.path.exists(home.name))
        self.assertEqual([pid for pid in users if running(pid)], [])
        self.assertTrue(running(outside.pid), "a process that does not use the home is left alone")


if __name__ == "__main__":
    unittest.main(verbosity=2)
