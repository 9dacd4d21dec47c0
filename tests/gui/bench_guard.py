#!/usr/bin/env python3
"""The guardian of the desktop proxy after a kill of kavrel's whole scope: the time from cgroup.kill of kavrel's
cgroup (real cgroup v2; the guardian in a scope of its own, made by a stand-in of systemd's user manager) to the
user's GNOME keys back in dconf, beside its floor, the same restore after a SIGKILL of kavrel alone. Printed by
scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL SYSTEMD_MANAGER. Needs KAVREL_SING_BOX and root.
"""
import os
import signal
import statistics
import sys
import time

from harness import StandIn, TemporaryHome, wait_for
from proxy_guard_e2e_test import (KAVREL, SYSTEMD_MANAGER, USER_SETTING, cgroup_of, dconf_dump, gnome_ours, guardians,
                                  start_connected, usable_cgroups)
from session_e2e_test import PROXY_SCHEMA, DesktopBus, connected_once, gsettings

ROUNDS = 5


def restore_ms(env, before, end):
    """Ends kavrel with end(), then the milliseconds until the keys are the user's again (None: not within 10 s)."""
    started = time.monotonic()
    end()
    if not wait_for(lambda: dconf_dump(env) == before, 10):
        return None
    return (time.monotonic() - started) * 1000


def main():
    cgroups = usable_cgroups()
    if cgroups is None or not os.access(os.environ.get("KAVREL_SING_BOX", ""), os.X_OK):
        print("guardian's restore after a scope kill: not measured (needs root, cgroup v2 and the engine)")
        return
    home = TemporaryHome(prefix="kavrel-bench-guard-")
    scope, alone = [], []
    try:
        with DesktopBus(home.name) as env:
            for suffix, key, value in USER_SETTING:
                gsettings(env, "set", PROXY_SCHEMA + suffix, key, value)
            before = dconf_dump(env)
            program, options = connected_once(KAVREL, home.name, env)
            manager = StandIn(SYSTEMD_MANAGER, env, [cgroups.root + cgroups.guard])
            try:
                assert manager.next_line() == "ready"
                for _ in range(ROUNDS):
                    proc = start_connected(program, options, env, gnome_ours(env), home.name, cgroups.join_kavrel)
                    [guardian] = guardians(home.name)
                    assert wait_for(lambda: cgroup_of(guardian) == cgroups.guard, 10), "the guardian has its scope"
                    scope.append(restore_ms(env, before, cgroups.kill_kavrel))
                    proc.wait()
                    wait_for(lambda: not guardians(home.name), 10)
                    proc = start_connected(program, options, env, gnome_ours(env), home.name)
                    alone.append(restore_ms(env, before, lambda: proc.send_signal(signal.SIGKILL)))
                    proc.wait()
                    wait_for(lambda: not guardians(home.name), 10)
            finally:
                manager.close()
    finally:
        cgroups.remove()
        home.cleanup()
    if None in scope or None in alone:
        print(f"guardian's restore after a scope kill: failed (scope kill {scope}, kavrel alone {alone})")
        return
    print(f"guardian's restore after a scope kill, cgroup.kill to the GNOME keys back: median "
          f"{statistics.median(scope):.0f} ms of {ROUNDS} (floor {statistics.median(alone):.0f} ms: the same after "
          f"a SIGKILL of kavrel alone; goal ≤ 1.5× floor)")


if __name__ == "__main__":
    main()
