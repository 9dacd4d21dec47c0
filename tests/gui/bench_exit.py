#!/usr/bin/env python3
"""kavrel's exit after SIGTERM while connected in system-proxy mode, with the leak test, an update check and a check
waiting on a name server that never answers, beside the same exit with nothing in flight: from the signal to the
desktop's setting back (the connection's end), and from there to kavrel gone. Printed by scripts/bench; never a test.

Run through run-isolated and tests/standins/silent-resolver (Xvfb, private session bus, loopback alone, a resolver
that never answers); argv: KAVREL. Needs KAVREL_SING_BOX.
"""
import json
import os
import signal
import statistics
import sys
import time

from harness import Driver, TemporaryHome, install_beside_engine, private_env, running, wait_for
from stuck_dns_e2e_test import STUCK, fire_and_wait

RUNS = 5


def prepare(kavrel, home):
    """kavrel installed beside the engine with two proxies: one to connect, one known by a name never answered."""
    os.makedirs(f"{home}/install")
    program = install_beside_engine(kavrel, f"{home}/install")
    config = f"{home}/stuck.json"
    with open(config, "w") as f:
        json.dump(STUCK, f)
    options = ["--test-config", config]
    env = dict(private_env(home), GSETTINGS_BACKEND="memory", LANGUAGE="", LC_ALL="", LANG="en_US.UTF-8")
    driver = Driver(env, program, options)
    try:
        ids = [driver.invoke("add_proxy_link", {"link": link})["ok"]["id"]
               for link in ("socks5://127.0.0.1:9#Thử", "http://proxy.stuck.test:8080#Tên")]
        wait_for(lambda: driver.invoke("get_settings")["ok"].get("lastSeenVersion"))
        settings = driver.invoke("get_settings")["ok"]
        settings.update(mode="systemProxy", autoCheckUpdate=False)
        assert "ok" in driver.invoke("save_settings", {"settings": settings})
    finally:
        driver.quit()
    return program, options, env, ids


def one_exit(program, options, env, ids, marker, stuck):
    """Seconds from SIGTERM to the setting back, and from there to kavrel gone."""
    driver = Driver(env, program, options)
    try:
        [pid] = driver.children()
        assert driver.invoke("connect", {"id": ids[0]})["ok"]["state"] == "connected"
        if stuck:
            assert fire_and_wait(driver, ids[1])
        sent = time.monotonic()
        os.kill(pid, signal.SIGTERM)
        back = gone = None
        while gone is None and time.monotonic() < sent + 60:
            now = time.monotonic()
            if back is None and not os.path.exists(marker):
                back = now
            if not running(pid):
                gone = now
            time.sleep(0.002)
        if back is None or gone is None:
            raise RuntimeError("kavrel did not end within a minute of SIGTERM")
        return back - sent, gone - back
    finally:
        driver.quit()


def main():
    kavrel = sys.argv[1]
    with TemporaryHome(prefix="kavrel-bench-exit-") as home:
        program, options, env, ids = prepare(kavrel, home)
        marker = f"{home}/data/vn.telmor.kavrel/system-proxy.json"
        figures = {True: [], False: []}
        for _ in range(RUNS):  # alternating rounds on the same machine at the same time
            for stuck in (True, False):
                figures[stuck].append(one_exit(program, options, env, ids, marker, stuck))
    print(f"kavrel's exit after SIGTERM, connected in system-proxy mode (medians of {RUNS} alternating rounds):")
    for stuck, label in ((True, "with the leak test, an update check and a check stuck on DNS"),
                         (False, "with nothing in flight")):
        ending = statistics.median(e for e, _ in figures[stuck]) * 1000
        gone = statistics.median(g for _, g in figures[stuck]) * 1000
        worst = max(g for _, g in figures[stuck]) * 1000
        print(f"  {label}, the connection's end to kavrel gone: median {gone:.0f} ms of {RUNS} "
              f"(target < 1000 ms)")
        print(f"    signal to the setting back: median {ending:.0f} ms; slowest exit after it {worst:.0f} ms")


if __name__ == "__main__":
    main()
