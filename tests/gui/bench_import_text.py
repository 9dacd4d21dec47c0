#!/usr/bin/env python3
"""A big text on the Import page inside the real kavrel, at the shared million proxies (1,000 without it): texts of 1,
5 and 8 MB of proxy lines pasted with real keys (Ctrl+V from the X clipboard, through xclip under Xvfb) and picked
as a file through the page's file input, each to its line count painted, with the page's longest pause meanwhile; then
a key typed into the group field with the text still in the box, to the key shown, with the page's longest pause; and
a text one byte over 8 MiB pasted, to its refusal painted. Medians of RUNS. Printed by scripts/bench; never a test.

Run through run-e2e (Xvfb, private session bus); argv: KAVREL.
"""
import os
import subprocess
import sys
import tempfile
import time

from harness import Driver, TemporaryHome, offline_config, private_env
from list_bench import HOME_LOADED, arm_script, median, seed, shared_store, shown_at

MB = 1_048_576
LIMIT = 8 * MB
SIZES = (1 * MB, 5 * MB, LIMIT)
RUNS = int(os.environ.get("KAVREL_BENCH_RUNS", "3"))
LINE = "203.0.113.9:1080\n"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# The line count shows the text's lines, or the refusal shows.
COUNT_SEEN = """
const want = arguments[0];
const seen = () => document.querySelector('.import-main .field__row .muted')?.textContent === want;
"""
REFUSED_SEEN = """
const seen = () => !!document.querySelector('.import-main .banner--error');
"""
KEY_SEEN = """
const want = arguments[0];
const seen = () => document.querySelector('#imp-group')?.value === want;
"""


def text_of(size):
    """size bytes of proxy lines (the last one cut short)."""
    whole = LINE * (size // len(LINE))
    return whole + "x" * (size - len(whole))


def count_text(size):
    lines = size // len(LINE) + (1 if size % len(LINE) else 0)
    return f"{lines:,} dòng".replace(",", ".")


class Clipboard:
    """The X clipboard holding text, served by xclip until closed."""

    def __init__(self, text):
        # Served until closed: a paste asks for the targets first, then for the text.
        self.proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"],
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.stdin.write(text.encode())
        self.proc.stdin.close()
        time.sleep(0.5)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()


def cleared(d):
    """An empty box, focus in it, nothing refused."""
    d.run("location.hash = '#/'")
    d.go("import", ready="#imp-text")
    d.pointer_click("#imp-text")


def paste(d, text, seen, *args):
    clip = Clipboard(text)
    try:
        d.run(arm_script(seen), *args)
        start = time.time()
        Driver.keys("ctrl+v")
        shown, pause = shown_at(d, 120)
        return (shown - start) * 1000, pause
    finally:
        clip.close()


def pick(d, path, size):
    d.run(arm_script(COUNT_SEEN), count_text(size))
    found = d.request("POST", f"/session/{d.session}/element",
                      {"using": "css selector", "value": ".import-actions input[type=file]"})
    start = time.time()
    d.request("POST", f"/session/{d.session}/element/{found[ELEMENT]}/value", {"text": path})
    shown, pause = shown_at(d)
    return (shown - start) * 1000, pause


def later_key(d, typed):
    d.point_at("#imp-group")
    Driver.click_pointer()
    d.run(arm_script(KEY_SEEN), typed)
    start = time.time()
    Driver.type(typed[-1])
    shown, pause = shown_at(d)
    return (shown - start) * 1000, pause


def measure(kavrel, home, folder):
    figures = {}
    d = Driver(dict(private_env(home), LANGUAGE="vi"), kavrel, offline_config(home))
    try:
        d.wait_js(HOME_LOADED, seconds=600)
        for size in SIZES:
            text = text_of(size)
            path = os.path.join(folder, f"proxies-{size // MB}mb.txt")
            with open(path, "w") as f:
                f.write(text)
            runs = {"paste": [], "file": [], "key": []}
            for _ in range(RUNS):
                cleared(d)
                runs["paste"].append(paste(d, text, COUNT_SEEN, count_text(size)))
                runs["key"].append(later_key(d, "a"))
                cleared(d)
                if size <= 5 * MB:  # the page opens files of up to 5 MiB
                    runs["file"].append(pick(d, path, size))
            figures[size] = {k: (median([r[0] for r in v]), median([r[1] for r in v])) for k, v in runs.items() if v}
        refusals = []
        for _ in range(RUNS):
            # Each refusal on a page that shows none yet: the probe waits for the alert to appear.
            cleared(d)
            refusals.append(paste(d, text_of(LIMIT + 1), REFUSED_SEEN))
        figures["over"] = (median([r[0] for r in refusals]), median([r[1] for r in refusals]))
        held = d.run("return document.querySelector('#imp-text').value.length")
    finally:
        d.quit()
    return figures, held


def main():
    kavrel = sys.argv[1]
    with TemporaryHome(prefix="kavrel-bench-", ignore_cleanup_errors=True) as home, \
            tempfile.TemporaryDirectory(prefix="kavrel-texts-") as folder:
        try:
            shared_store(home)
            stored = "1,000,000"
        except RuntimeError:
            seed(home, 1000)
            stored = "1,000"
        figures, held = measure(kavrel, home, folder)
    print(f"A big text on the Import page, {stored} proxies stored (medians of {RUNS}):")
    for size in SIZES:
        f = figures[size]
        name = f"import text {size // MB} MB"
        # The text laid out in the box, WebKit's own cost of a text of megabytes: shown, no target.
        print(f"  {name} pasted, to its line count painted: {f['paste'][0]:.0f} ms, the page's longest pause "
              f"{f['paste'][1]:.0f} ms")
        if "file" in f:
            print(f"  {name} picked, to its line count painted: {f['file'][0]:.0f} ms, the page's longest pause "
                  f"{f['file'][1]:.0f} ms")
            print(f"  {name} paste against pick: {f['paste'][0] / max(f['file'][0], 1):.2f} x (target < 1.2 x)")
        print(f"  {name} in the box, a key typed in the group field to it shown: {f['key'][0]:.0f} ms, the page's "
              f"longest pause {f['key'][1]:.0f} ms (target < 50 ms)")
    print(f"  import text over 8 MiB pasted, to its refusal painted: {figures['over'][0]:.0f} ms, the page's longest "
          f"pause {figures['over'][1]:.0f} ms (target < 500 ms); characters left in the box: {held}")


if __name__ == "__main__":
    main()
