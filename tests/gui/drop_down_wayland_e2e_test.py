#!/usr/bin/env python3
"""The page's drop-downs inside the real kavrel as a native Wayland client of Debian's weston, whose windows do not
know where they are on the screen and which neither flips nor slides a popup. With the drop-down at the screen's
bottom the popup opens above it, whole on the screen, and its last entry ("Quad9") is picked by a real pointer
click; the long entries of a native drop-down of the groups (the test's own, in Settings), near the window's right
edge, open slid left inside the window, next to the drop-down, and a click beside it closes it. Nothing GTK complains of reaches kavrel's log, from its start
(the tray among it), a settings save or the popups. Import's group field offers the groups (longer than 60
characters) in a list of the page's own: one is picked by keys, another by a real pointer click. With no shortcuts
portal on the bus and no X11, Settings say that this session offers no global hot keys, and blame no other program.
Focus walked through Settings by real Tab and Shift+Tab comes wholly into view at each control, its ring too.

weston runs in a window of the test's X server (its x11 back end), so that the pointer and keys sent through the X
server (XTest, by xdotool) reach its clients; its scene graph (weston-debug, weston started with --debug) says where
each window is on its screen.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL KAVREL_DEV.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass

from bench_group_menu import long_group, seed_groups
from drop_down_place_e2e_test import FOCUSED_JS
from group_menu_e2e_test import COMPLAINTS, NATIVE, NATIVE_JS, TEXT_WIDTH_JS, entry
from harness import Driver, TemporaryHome, offline_config, private_env, wait_for, xdotool_fields

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
KAVREL_DEV = sys.argv[2] if len(sys.argv) > 2 else "kavrel-dev"

SCREEN = (1280, 1000)
GROUPS = 40


@dataclass
class View:
    role: str
    left: int
    top: int
    right: int
    bottom: int


VIEW_RE = re.compile(r"View \d+ \(role ([^,]+), PID \d+,[^\n]*\n\s*position: \((-?[\d.]+), (-?[\d.]+)\) -> "
                     r"\((-?[\d.]+), (-?[\d.]+)\)")


class NestedWeston:
    """weston (desktop shell, its panel on top, unless another shell is given) with a screen of size in a window of
    the X server; its Wayland clients get the environment from client_env."""

    def __init__(self, size=SCREEN, shell="desktop-shell.so"):
        self.size, self.shell = size, shell

    def __enter__(self):
        self.runtime = tempfile.mkdtemp(prefix="kavrel-weston-")
        self.socket = "kavrel-test"
        self.log = os.path.join(self.runtime, "weston.log")
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(
                ["weston", "--backend=x11-backend.so", f"--shell={self.shell}", "--use-pixman",
                 f"--width={self.size[0]}", f"--height={self.size[1]}", f"--socket={self.socket}", "--idle-time=0",
                 "--no-config", "--debug"],
                env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime), stdout=log, stderr=log)
        window = wait_for(lambda: re.search(r"window id (\d+)", self.read_log()))
        if window is None or not wait_for(lambda: os.path.exists(os.path.join(self.runtime, self.socket))):
            self.__exit__()
            raise RuntimeError("weston did not start")
        self.window = window.group(1)
        self.origin = xdotool_fields(["getwindowgeometry", "--shell", self.window], "X", "Y")
        return self

    def read_log(self):
        with open(self.log) as f:
            return f.read()

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def client_env(self, env):
        env = dict(env, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket, GDK_BACKEND="wayland")
        env.pop("DISPLAY", None)
        return env

    def views(self, role):
        """The windows with that role (xdg_toplevel, xdg_popup) where weston shows them; one not drawn yet has no
        size."""
        out = subprocess.run(["weston-debug", "scene-graph"], capture_output=True, text=True, timeout=30,
                             env=self.client_env(os.environ)).stdout
        views = [View(m[1], *(round(float(v)) for v in m.groups()[1:])) for m in VIEW_RE.finditer(out)]
        return [v for v in views if v.role == role and v.right > v.left]

    def move_to(self, x, y):
        """The pointer moved to (x, y) of weston's screen. weston takes the pointer's place from where it comes into
        its window, then follows its moves."""
        subprocess.run(["xdotool", "mousemove", "--sync", str(self.origin[0] + self.size[0] + 20),
                        str(self.origin[1] + self.size[1] + 20)], check=True)
        subprocess.run(["xdotool", "mousemove", "--sync", str(self.origin[0] + x), str(self.origin[1] + y)],
                       check=True)

    def click_at(self, x, y):
        """A pointer click at (x, y) of weston's screen."""
        self.move_to(x, y)
        subprocess.run(["xdotool", "click", "1"], check=True)

    def keys(self, *keys):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)
        subprocess.run(["xdotool", "key", "--delay", "20", *keys], check=True)


# Scrolls the drop-down to where wanted: "top", "middle" or "bottom" of the page's view (a little above its bottom
# edge, moved down by room above the page's content where it cannot scroll there, as on a smaller screen). Run
# again, it changes nothing.
SCROLL_JS = """
const [css, where] = arguments;
const e = document.querySelector(css), main = document.querySelector('main'), first = main.firstElementChild;
const r = e.getBoundingClientRect(), m = main.getBoundingClientRect();
const room = parseFloat(first.style.marginTop || '0');
const top = r.top - m.top + main.scrollTop - room;  // in the page's content, without the room
if (where === 'bottom') {
  const gap = 24;
  const added = Math.max(0, main.clientHeight - gap - (top + r.height));
  first.style.marginTop = `${added}px`;
  main.scrollTop = top + added + r.height + gap - main.clientHeight;
} else {
  main.scrollTop = where === 'top' ? top : top - (main.clientHeight - r.height) / 2;
}
"""

# The drop-down's place in the page and the page's right edge.
PLACE_JS = """
const s = document.querySelector(arguments[0]).getBoundingClientRect();
return {left: Math.round(s.left), top: Math.round(s.top), right: Math.round(s.right), bottom: Math.round(s.bottom),
        page: Math.round(document.querySelector('main').getBoundingClientRect().right)};
"""


class DropDownsOnWayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = TemporaryHome(prefix="kavrel-wayland-", ignore_cleanup_errors=True)
        cls.addClassCleanup(cls.home.cleanup)
        seed_groups(KAVREL_DEV, cls.home.name, GROUPS, long_group)
        cls.weston = NestedWeston().__enter__()
        cls.addClassCleanup(cls.weston.__exit__)
        cls.log = tempfile.NamedTemporaryFile(prefix="kavrel-wayland-", suffix=".log")
        cls.addClassCleanup(cls.log.close)
        env = dict(cls.weston.client_env(private_env(cls.home.name)), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        cls.driver = Driver(env, KAVREL, offline_config(cls.home.name), log=cls.log)
        cls.addClassCleanup(cls.driver.quit)
        cls.driver.wait_js("document.querySelector('.app .page--home')", seconds=120)
        [cls.window] = wait_for(lambda: cls.weston.views("xdg_toplevel"))
        # The window takes the keyboard from a click in it; every test needs it, so it is clicked until the page has
        # the keyboard.
        middle = ((cls.window.left + cls.window.right) // 2, (cls.window.top + cls.window.bottom) // 2)

        def focused():
            cls.weston.click_at(*middle)
            return wait_for(lambda: cls.driver.run("return document.hasFocus()"), 5)
        if not wait_for(focused, 120):
            raise AssertionError("the window never took the keyboard")

    def tearDown(self):
        left = self.weston.views("xdg_popup")
        if left:
            self.weston.keys("Escape")
        self.assertEqual(left, [], "the drop-down stayed open")
        with open(self.log.name, errors="replace") as f:
            self.assertEqual([line for line in f if COMPLAINTS.search(line)], [])

    def open(self, css, where):
        """Opens the drop-down by the keyboard with it scrolled to where; its place in the page and the popup."""
        self.driver.wait_js("document.querySelector(arguments[0]) && !document.querySelector(arguments[0]).disabled",
                            css)
        # Scrolled until it stays put: a page just opened still lays out what its data brings.
        places = []

        def still():
            self.driver.run(SCROLL_JS, css, where)
            time.sleep(0.1)
            places.append(self.driver.run(PLACE_JS, css))
            return len(places) >= 3 and places[-1] == places[-2] == places[-3]
        self.assertTrue(wait_for(still, 30), places[-3:])
        # Focused again until it holds: a page just opened focuses its heading when it is drawn.
        self.driver.wait_js("document.querySelector(arguments[0]).focus({preventScroll: true}) || "
                            "document.activeElement === document.querySelector(arguments[0])", css)
        self.weston.keys("space")
        popups = wait_for(lambda: self.weston.views("xdg_popup"), 60)
        self.assertTrue(popups, "the drop-down opens")
        # Read while the popup is open: the page may have moved since the scroll (a late banner), not meanwhile.
        return self.driver.run(PLACE_JS, css), popups[0]

    def close(self):
        self.weston.keys("Escape")
        self.assertTrue(wait_for(lambda: not self.weston.views("xdg_popup")))

    def page_origin(self):
        """Where the page's (0, 0) is on weston's screen: from the DNS drop-down mid-page, whose popup goes below
        it, lined up."""
        self.driver.go("settings", "#set-dns")
        place, popup = self.open("#set-dns", "middle")
        self.close()
        return popup.left - place["left"], popup.top - place["bottom"]

    def test_group_suggestions(self):
        dx, dy = self.page_origin()
        d = self.driver
        d.go("import", "#imp-group")
        field = "document.querySelector('#imp-group')"
        d.wait_js(f"{field}.focus() || document.activeElement === {field}")
        # Down opens the list at its first entry, a second Down marks the next one, Return takes it.
        self.weston.keys("Down", "Down", "Return")
        d.wait_js(f"{field}.value === arguments[0] && !document.querySelector('#imp-group-list')", long_group(1))
        # A click in the emptied field opens the list; a click on its third entry takes that one.
        d.fill("#imp-group", "")
        d.run(f"{field}.blur()")
        box = d.run(PLACE_JS, "#imp-group")
        self.weston.click_at((box["left"] + box["right"]) // 2 + dx, (box["top"] + box["bottom"]) // 2 + dy)
        d.wait_js("document.querySelector('#imp-group-list [aria-posinset=\"3\"]')")
        box = d.run(PLACE_JS, "#imp-group-list [aria-posinset='3']")
        self.weston.click_at((box["left"] + box["right"]) // 2 + dx, (box["top"] + box["bottom"]) // 2 + dy)
        d.wait_js(f"{field}.value === arguments[0] && !document.querySelector('#imp-group-list')"
                  f" && document.activeElement === {field}", long_group(2))

    def test_no_hot_keys_in_this_session(self):
        d = self.driver
        want = {"ok": {"enabled": True, "failed": ["Alt+Shift+P", "Alt+Shift+N"], "unavailable": True}}
        self.assertTrue(wait_for(lambda: d.invoke("hotkey_status") == want, 60), d.invoke("hotkey_status"))
        d.go("settings", ".hotkey-list")
        warning = ".hotkey-list ~ [role=alert]"
        d.wait_js("document.querySelector(arguments[0])", warning)
        said = d.text(warning)
        self.assertIn("Phiên làm việc này không có phím tắt toàn cục", said)
        self.assertNotIn("app khác", said)

    def test_at_the_screen_bottom(self):
        dx, dy = self.page_origin()
        place, popup = self.open("#set-dns", "bottom")
        height = popup.bottom - popup.top
        self.assertGreater(place["bottom"] + dy + height, SCREEN[1], "no room below the drop-down")
        self.assertEqual((popup.left, popup.bottom), (place["left"] + dx, place["top"] + dy), "right above it")
        self.assertGreaterEqual(popup.top, 0)
        # "Quad9 (9.9.9.9)", the last of three entries, by a click in the middle of its row.
        self.weston.click_at((popup.left + popup.right) // 2, popup.bottom - height // 6)
        self.driver.wait_js("document.querySelector('#set-dns').value === 'quad9'", seconds=30)
        self.assertTrue(wait_for(lambda: not self.weston.views("xdg_popup")))
        # Saved, the tray brought in line with the settings (where the status icon used to fail GTK's assertions).
        self.assertTrue(wait_for(lambda: self.driver.invoke("get_settings")["ok"]["dns"] == "quad9", 30))
        self.assertEqual(self.driver.run("return document.querySelector('#set-dns').value"), "quad9")

    def test_long_entries_at_the_right(self):
        dx, dy = self.page_origin()
        # A native drop-down of the groups, as narrow as one beside others and put at the right end of its row.
        self.driver.go("settings", "#set-rotate-group")
        self.driver.run(NATIVE_JS, [entry(i) for i in range(GROUPS)])
        self.driver.run(f"Object.assign(document.querySelector('{NATIVE}').style,"
                        " {width: '200px', display: 'block', marginInlineStart: 'auto'});")
        longest = self.driver.run(TEXT_WIDTH_JS, entry(GROUPS - 1))
        place, popup = self.open(NATIVE, "top")
        # A click beside it, on the page's heading, closes it without a choice.
        self.weston.click_at(self.window.left + dx + 40, popup.top - 120)
        self.assertTrue(wait_for(lambda: not self.weston.views("xdg_popup")))
        self.assertGreater(place["left"] + longest, place["page"], "the entries would pass the page's right edge")
        self.assertEqual(popup.top, place["bottom"] + dy, "right below the drop-down")
        self.assertGreaterEqual(popup.right - popup.left, longest * 0.98, "the entries whole")
        self.assertLessEqual(popup.right, place["page"] + dx, "slid left, inside the window")
        self.assertLessEqual(popup.right, SCREEN[0])
        self.assertGreaterEqual(popup.left, 0)
        self.assertEqual(self.driver.run(f"return document.querySelector('{NATIVE}').value"), "")

    def test_keys_walk_in_view(self):
        d = self.driver
        d.go("settings", "#set-rotate-min")
        d.wait_js("document.querySelector('.page__title').focus() || document.activeElement.matches('.page__title')")
        for key in ("Tab", "shift+Tab"):
            reached = []
            for _ in range(150):
                before = d.run("return document.activeElement")
                self.weston.keys(key)
                d.wait_js("document.activeElement !== arguments[0]", before)
                if not d.run("return !!document.activeElement.parentElement?.closest('.main')"):
                    break
                self.assertTrue(wait_for(lambda: d.run(FOCUSED_JS) is None, 2), f"{key}: {d.run(FOCUSED_JS)}")
                reached.append(d.run("return document.activeElement.id"))
            self.assertIn("set-rotate-min", reached, key)
            if key == "Tab":
                # Back into the page from its end.
                d.run("document.querySelector('.main').scrollTop = 0")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
