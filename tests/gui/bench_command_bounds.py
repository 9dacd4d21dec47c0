#!/usr/bin/env python3
"""Every command of the real kavrel sent an argument of 22 MB from the page, the most the bridge lets through: 11
million values ({x: [0, 0, ...]}), alone and four calls at once. For each, kavrel's peak resident memory above its
settled size while the calls cross and are answered, per MB of the arguments (target: at most 5), and the answer.
The names are the front end's list of commands. Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL.
"""
import os
import re
import sys
import time

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, settle, status_mb

VALUES = 11_000_000  # "0," each: 22 MB of JSON text
SOURCE = os.environ.get("KAVREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def command_names():
    with open(os.path.join(SOURCE, "app", "src", "bridge", "api.ts")) as f:
        listed = re.search(r"COMMAND_NAMES = \[(.*?)\]", f.read(), re.S).group(1)
    return re.findall(r'"([a-z_]+)"', listed)


# Posts `calls` calls of the command with the page's big argument at once, as the page's bridge does; the answers.
SEND = """
const done = arguments[arguments.length - 1];
const post = (cmd) => window.webkit.messageHandlers.kavrel.postMessage({cmd, args: window.__big}).then(
  (v) => ({ok: true}), (e) => ({err: String(e instanceof Error ? e.message : e).slice(0, 80)}));
Promise.all(Array.from({length: arguments[1]}, () => post(arguments[0]))).then(done);
"""


def main():
    kavrel = sys.argv[1]
    names = command_names()
    with TemporaryHome(prefix="kavrel-bench-") as home:
        d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
        try:
            d.wait_js(HOME_LOADED, seconds=300)
            d.run("window.__big = {x: new Array(arguments[0]).fill(0)};", VALUES)
            pid = d.children()[0]
            print(f"every command with 22 MB of values: kavrel settled at {settle(pid):.0f} MB")
            for name in names:
                for calls in (1, 4):
                    now = settle(pid)
                    with open(f"/proc/{pid}/clear_refs", "w") as f:
                        f.write("5")
                    answers = d.run_async(SEND, name, calls)
                    above = status_mb(pid, "VmHWM") - now
                    shown = answers[0].get("err", "answered")
                    print(f"  {name} x{calls}: {above / (calls * 22):.2f} times the arguments ({above:.0f} MB above "
                          f"settled; {shown}) (target < 5 times)")
        finally:
            d.quit()


if __name__ == "__main__":
    main()
