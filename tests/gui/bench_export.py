#!/usr/bin/env python3
"""The backup export of the shared million proxies inside the real kavrel, encrypted and plain: written whole, its time
and the peak of kavrel's resident memory while it runs (the peak measured afresh from kavrel's settled size before
each export; target: at most twice the file's size above it), and how long before its result the page heard its last
progress (target: right before it, the line at its total). The store is the one scripts/bench makes once for its
run. Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL.
"""
import os
import sys
import time

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, median, settle, shared_store, status_mb

RUNS = 3


# Calls export_backup as the page's bridge does, noting in the page's own clock when each backup-progress event came
# and when the answer did: the last progress's lead over the answer, in ms, and the answer.
EXPORT_TIMED = """
const done = arguments[arguments.length - 1];
const heard = window.__kavrelEvent;
let last = null;
window.__kavrelEvent = (name, payload) => {
  if (name === "backup-progress") last = performance.now();
  return heard(name, payload);
};
window.webkit.messageHandlers.kavrel.postMessage({cmd: "export_backup", args: arguments[0]}).then(
  (v) => done({ok: v, gap: last === null ? null : performance.now() - last}),
  (e) => done({err: e instanceof Error ? e.message : e})).finally(() => { window.__kavrelEvent = heard; });
"""


def main():
    kavrel = sys.argv[1]
    with TemporaryHome(prefix="kavrel-bench-") as home:
        shared_store(home)
        target = os.path.join(home, "backup")
        d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home) + ["--save-as", target])
        try:
            d.wait_js(HOME_LOADED, seconds=300)
            pid = d.children()[0]
            settled = settle(pid)
            print(f"export of a million: kavrel settled at {settled:.0f} MB before it")
            for kind, args in (("encrypted", {"password": "mật khẩu sao lưu"}), ("plain", {})):
                times, above, gaps, size = [], [], [], 0
                for _ in range(RUNS):
                    # The peak starts again from what kavrel holds now.
                    now = settle(pid)
                    with open(f"/proc/{pid}/clear_refs", "w") as f:
                        f.write("5")
                    start = time.monotonic()
                    answer = d.run_async(EXPORT_TIMED, args)
                    times.append((time.monotonic() - start) * 1000)
                    if answer.get("gap") is not None:
                        gaps.append(answer["gap"])
                    above.append(status_mb(pid, "VmHWM") - now)
                    if "ok" not in answer or answer["ok"]["proxies"] != 1_000_000:
                        raise RuntimeError(f"the {kind} export did not write the million: {answer}")
                    size = os.path.getsize(target) / 1048576
                    os.remove(target)
                print(f"  export {kind}: file {size:.0f} MB, kavrel's peak {max(above):.0f} MB above its settled size "
                      f"(target <= {2 * size:.0f} MB)")
                print(f"  export {kind}: median {median(times):.0f} ms of {RUNS}")
                shown = f"median {median(gaps):.0f} ms, at most {max(gaps):.0f} ms" if gaps else "never heard"
                print(f"  export {kind}: last progress before the result: {shown} (target ~0)")
        finally:
            d.quit()


if __name__ == "__main__":
    main()
