#!/usr/bin/env python3
"""The user's own GNOME proxy setting when kavrel is killed at any instant of its connect, on the real dconf: cycles
of "start kavrel in system-proxy mode with auto-connect, SIGKILL it once its guardian runs" (the instant the keys
are being written, moved on by a millisecond each cycle over the first twenty). The figure: the cycles after which
the guardian gave every key back (`dconf dump` as before, the restore marker gone), of all. A cycle the guardian
left unrestored is handed to a start of kavrel (counted apart), and the keys are set back by hand for the next.
Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL [CYCLES]. Needs KAVREL_SING_BOX.
"""
import os
import subprocess
import sys
import time

from harness import Driver, TemporaryHome, wait_for
from proxy_guard_e2e_test import USER_SETTING, dconf_dump, guardians
from session_e2e_test import PROXY_SCHEMA, DesktopBus, connected_once, gsettings

KAVREL = sys.argv[1] if len(sys.argv) > 1 else ""
CYCLES = int(sys.argv[2]) if len(sys.argv) > 2 else 200


def set_user_keys(env):
    subprocess.run(["dconf", "reset", "-f", "/system/proxy/"], env=env, check=True)
    for suffix, key, value in USER_SETTING:
        gsettings(env, "set", PROXY_SCHEMA + suffix, key, value)


def whole_of_kavrel(dump):
    """Whether `dconf dump` shows kavrel's whole setting: HTTP and HTTPS at its address, SOCKS set (to none), its
    bypass list, the switch on."""
    return (dump.count("host='127.0.0.1'") == 2 and "[socks]" in dump and "'<local>'" in dump and
            "mode='manual'" in dump)


def kill_while_connecting(program, options, env, home, delay):
    """kavrel started at log-on and SIGKILLed `delay` seconds after its guardian appears; False when no guardian
    appeared within 30 s."""
    proc = subprocess.Popen([program, "--automation", *options, "--autostart"], env=env, stderr=subprocess.DEVNULL)
    end = time.monotonic() + 30
    while not guardians(home) and time.monotonic() < end and proc.poll() is None:
        time.sleep(0.001)
    seen = bool(guardians(home))
    time.sleep(delay)
    proc.kill()
    proc.wait()
    return seen


def start_settles(program, options, env, before):
    """A start of kavrel (it settles the marker, then connects again), then a disconnect: the keys the user's?"""
    driver = Driver(env, program, options)
    try:
        wait_for(lambda: driver.invoke("get_status")["ok"]["state"] == "connected", 30)
        driver.invoke("disconnect")
    finally:
        driver.quit()
    return dconf_dump(env) == before


def main():
    if not os.access(os.environ.get("KAVREL_SING_BOX", ""), os.X_OK):
        print("user's setting after a kill at any instant: not measured (needs the engine)")
        return
    home = TemporaryHome(prefix="kavrel-bench-kill-")
    marker = f"{home.name}/data/vn.telmor.kavrel/system-proxy.json"
    back = by_start = lost = no_guardian = cut = 0
    try:
        with DesktopBus(home.name) as env:
            set_user_keys(env)
            before = dconf_dump(env)
            program, options = connected_once(KAVREL, home.name, env)
            for cycle in range(CYCLES):
                if not kill_while_connecting(program, options, env, home.name, (cycle % 20) / 1000):
                    no_guardian += 1
                # The keys right after the kill, neither the user's nor kavrel's whole setting: a write cut short
                # (or the guardian's restore already under way).
                left = dconf_dump(env)
                cut += left != before and not whole_of_kavrel(left)
                if wait_for(lambda: dconf_dump(env) == before and not os.path.exists(marker), 10):
                    back += 1
                elif start_settles(program, options, env, before):
                    by_start += 1
                else:
                    lost += 1
                    set_user_keys(env)
                wait_for(lambda: not guardians(home.name), 10)
    finally:
        home.cleanup()
    print(f"user's GNOME setting back by the guardian after a SIGKILL while connecting: {back} of {CYCLES} cycles "
          f"(goal: all); {by_start} only by the next start, {lost} lost; {cut} seen half written right after the kill, "
          f"{no_guardian} before a guardian ran")


if __name__ == "__main__":
    main()
