#!/usr/bin/env python3
"""The lists the page draws and the fields it focuses, inside the real kavrel on small screens: windows of 1024×600
and 1120×680, and the smallest one (760×520) with larger text (GDK_DPI_SCALE=1.25). Each list (the list page's group
filter, Import's group field, the proxy form's and the bulk edit's group fields, Home's proxy picker, and Settings'
rotation group where the page draws it) is opened by a real pointer click and by keys, typed into and cleared where
it is a field: every time it lies wholly inside what can be seen (its dialog, the main area, above the navigation's
bar, the window), shows one entry at least, and a pointer pressing the middle of any entry in view lands on that
entry; a real click on its last entry in view chooses it. A group field picked by a click and cleared shows its list
each time. An open list closes once the wheel turns its drop-down out of view, and Return then opens it again in view
instead of choosing; entries beside the toasts of two saves take a press. The wheel over the add dialog's body scrolls
the body alone, the title and buttons staying. A proxy of a 92-character name in a group of one long word makes no
page wider than its box, and a real click on Home's picker opens it. A field reached by Tab is wholly in view with
its focus ring: on Import, in the proxy form and on Settings.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL KAVREL_DEV.
"""
import subprocess
import sys
import tempfile
import unittest

from bench_group_menu import long_group, seed_groups
from harness import Driver, TemporaryHome, offline_config, private_env, visible_windows, wait_for, xdotool_fields

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
KAVREL_DEV = sys.argv[2] if len(sys.argv) > 2 else "kavrel-dev"

GROUPS = 40
TAIL = "0027"  # typed into a group field: one group's name ends with it

# Where an element can be seen: the window, cut by every box around it that clips up to its dialog, by the
# navigation where it lies over the page's foot as a bar (not over a dialog), and for a table's row by its table's
# head, which sticks to the top of the page. Each box as drawn: a dialog growing in is scaled, its client sizes not.
SEEN_JS = """
function seen(el) {
  let box = {top: 0, left: 0, bottom: innerHeight, right: document.documentElement.clientWidth};
  const nav = document.querySelector('.nav');
  if (!el.closest('dialog') && nav && getComputedStyle(nav).position === 'fixed')
    box.bottom = Math.min(box.bottom, nav.getBoundingClientRect().top);
  const head = el.closest('tbody')?.closest('table')?.tHead;
  if (head) box.top = Math.max(box.top, head.getBoundingClientRect().bottom);
  for (let at = el.parentElement; at && at !== document.body; at = at.parentElement) {
    const s = getComputedStyle(at);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const r = at.getBoundingClientRect();
    const scale = (drawn, laid) => laid > 0 && Math.abs(drawn - laid) > 1 ? drawn / laid : 1;
    const sx = scale(r.width, at.offsetWidth), sy = scale(r.height, at.offsetHeight);
    const top = r.top + at.clientTop * sy, left = r.left + at.clientLeft * sx;
    box = {top: Math.max(box.top, top), left: Math.max(box.left, left),
           bottom: Math.min(box.bottom, top + at.clientHeight * sy), right: Math.min(box.right, left + at.clientWidth * sx)};
    if (at.matches('dialog[open]')) break;
  }
  return box;
}
const inside = (r, b, m) => r.top - m >= b.top - 0.5 && r.bottom + m <= b.bottom + 0.5 && r.left - m >= b.left - 0.5
  && r.right + m <= b.right + 0.5;
const show = (r) => [r.left, r.top, r.right, r.bottom].map(Math.round).join(',');
"""

# The open list arguments[0]: what is wrong with where it stands, the number of entries wholly in it, and the id of
# the last of them.
LIST_JS = SEEN_JS + """
const list = document.getElementById(arguments[0]);
if (!list) return {wrong: ['no list'], whole: 0, last: null};
const wrong = [];
const r = list.getBoundingClientRect(), box = seen(list);
if (!inside(r, box, 0)) wrong.push(`list ${show(r)} outside ${show(box)}`);
const view = {top: r.top + list.clientTop, bottom: r.top + list.clientTop + list.clientHeight, left: r.left,
              right: r.left + list.clientWidth};
let whole = 0, last = null;
for (const o of list.querySelectorAll('.picker__rows [role=option]')) {
  const e = o.getBoundingClientRect();
  const y = (e.top + e.bottom) / 2, x = (Math.max(e.left, view.left) + Math.min(e.right, view.right)) / 2;
  if (y < view.top || y > view.bottom) continue;
  const hit = document.elementFromPoint(x, y);
  if (!hit || !o.contains(hit)) wrong.push(`${o.id} at ${show(e)}: a press lands on ${hit?.className}`);
  if (e.top >= view.top - 0.5 && e.bottom <= view.bottom + 0.5) { whole += 1; last = o.id; }
}
if (whole === 0) wrong.push('no entry wholly in view');
return {wrong, whole, last};
"""

# The focused element, its ring included, wholly where it can be seen (its start at the top where it is taller than
# that); else what is wrong. A ring reaches as far out as its width and offset say (a row's is drawn inside it).
FOCUSED_JS = SEEN_JS + """
const el = document.activeElement;
const s = getComputedStyle(el);
const ring = Math.max(0, s.outlineStyle === 'none' ? 0 : parseFloat(s.outlineWidth) + parseFloat(s.outlineOffset));
const r = el.getBoundingClientRect(), box = seen(el);
const tall = r.height + 2 * ring > box.bottom - box.top;
const whole = tall ? r.top - ring >= box.top - 0.5 && r.top - ring <= box.top + 8 && r.left - ring >= box.left - 0.5
  && r.right + ring <= box.right + 0.5 : inside(r, box, ring);
return whole ? null
  : `${el.id || el.name || el.getAttribute('aria-label') || el.tagName} ${show(r)} ring ${ring} outside ${show(box)}`;
"""

# Resolves once nothing has scrolled for a few frames running: the page stands still.
STILL_JS = """
const done = arguments[arguments.length - 1];
let quiet = 0;
const moved = () => { quiet = 0; };
document.addEventListener('scroll', moved, true);
const frame = () => {
  if (++quiet < 5) return requestAnimationFrame(frame);
  document.removeEventListener('scroll', moved, true);
  done(true);
};
requestAnimationFrame(frame);
"""

FIELDS = "input:not([type=checkbox]):not([type=radio]):not([type=hidden]), textarea, select, [role=combobox]"


class Window:
    """kavrel in a window of size, its text scaled by dpi_scale, with GROUPS long groups of one proxy each."""

    def __init__(self, size, dpi_scale):
        self.home = TemporaryHome(prefix="kavrel-drop-place-", ignore_cleanup_errors=True)
        seed_groups(KAVREL_DEV, self.home.name, GROUPS, long_group)
        env = dict(private_env(self.home.name), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        if dpi_scale != 1:
            env["GDK_DPI_SCALE"] = str(dpi_scale)
        self.log = tempfile.NamedTemporaryFile(prefix="kavrel-drop-place-", suffix=".log")
        self.driver = Driver(env, KAVREL, offline_config(self.home.name), log=self.log)
        d = self.driver
        d.wait_js("document.querySelector('.app .page')", seconds=120)
        d.watch_errors()
        self.window = wait_for(visible_windows)[0]
        subprocess.run(["xdotool", "windowsize", "--sync", self.window, str(size[0]), str(size[1])], check=True)
        wait_for(lambda: xdotool_fields(["getwindowgeometry", "--shell", self.window], "WIDTH", "HEIGHT") == size)
        # CSS pixels per screen pixel, the page scaled with the text or not.
        d.wait_js("Math.abs(window.__lastWidth - innerWidth) < 1 || !(window.__lastWidth = innerWidth)")
        self.scale = size[0] / d.run("return innerWidth")

    def close(self):
        self.driver.quit()
        self.log.close()
        self.home.cleanup()

    def press(self, css):
        """A real pointer click on the middle of the element as it stands, nothing scrolled for it."""
        x, y = self.driver.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                               "return [(r.left + r.right) / 2, (r.top + r.bottom) / 2];", css)
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=True)
        left, top = xdotool_fields(["getwindowgeometry", "--shell", self.window], "X", "Y")
        spot = (round(left + x * self.scale), round(top + y * self.scale))
        if xdotool_fields(["getmouselocation", "--shell"], "X", "Y") != spot:
            subprocess.run(["xdotool", "mousemove", "--sync", str(spot[0]), str(spot[1])], check=True)
        Driver.click_pointer()

    # A point of the main area, above the navigation's bar, where the page itself lies (no open list over it).
    PAGE_SPOT_JS = """
const m = document.querySelector('main').getBoundingClientRect(), nav = document.querySelector('.nav');
const bottom = getComputedStyle(nav).position === 'fixed' ? Math.min(m.bottom, nav.getBoundingClientRect().top) : m.bottom;
for (let y = bottom - 12; y > m.top; y -= 24)
  for (const x of [m.left + 12, (m.left + m.right) / 2, m.right - 24]) {
    const hit = document.elementFromPoint(x, y);
    if (hit && !hit.closest('.picker__list')) return [x, y];
  }
return null;
"""

    def wheel(self, css, clicks):
        """Turns the wheel by clicks notches (down if positive) with the pointer on the middle of the element (on
        the page beside any open list, for css None); returns once the page has been told of every notch and has
        come to rest, as a person waits to see where it stopped. WebKit hands keys on apart from the wheel, and the
        page glides on after the last notch: a key pressed at once would act on a page still moving."""
        told = self.driver.run("if (window.__wheels === undefined) { window.__wheels = 0;"
                               " addEventListener('wheel', () => window.__wheels++, {capture: true, passive: true}); }"
                               "return window.__wheels")
        if css is None:
            x, y = self.driver.run(self.PAGE_SPOT_JS)
        else:
            x, y = self.driver.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                                   "return [(r.left + r.right) / 2, (r.top + r.bottom) / 2];", css)
        left, top = xdotool_fields(["getwindowgeometry", "--shell", self.window], "X", "Y")
        subprocess.run(["xdotool", "mousemove", "--sync", str(round(left + x * self.scale)),
                        str(round(top + y * self.scale))], check=True)
        subprocess.run(["xdotool", "click", "--repeat", str(abs(clicks)), "--delay", "30", "5" if clicks > 0 else "4"],
                       check=True)
        self.driver.wait_js("window.__wheels >= arguments[0]", told + abs(clicks))
        self.driver.run_async(STILL_JS)

    def show(self, css):
        """Scrolls the element into view as a person scrolls to it, and waits for no toast over it."""
        d = self.driver
        d.wait_js("document.querySelector(arguments[0]) && !document.querySelector(arguments[0]).disabled", css)
        d.run("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest'})", css)
        d.wait_js("!document.querySelector('.toast')")


class SmallScreenLists:
    SIZE = (1024, 600)
    DPI_SCALE = 1

    @classmethod
    def setUpClass(cls):
        cls.w = Window(cls.SIZE, cls.DPI_SCALE)
        cls.addClassCleanup(cls.w.close)
        cls.d = cls.w.driver

    def tearDown(self):
        Driver.keys("Escape", "Escape")
        self.assertEqual(self.d.errors(), [])

    def assert_list_seen(self, list_id, what):
        """The list is open and seen whole; gives the id of its last entry wholly in view."""
        self.d.wait_js("document.getElementById(arguments[0])?.querySelector('[role=option]')", list_id)
        # Placed before it is painted: the first look holds.
        found = self.d.run(LIST_JS, list_id)
        self.assertEqual(found["wrong"], [], f"{what} ({self.SIZE}, text ×{self.DPI_SCALE})")
        return found["last"]

    def click_last(self, list_id, control, value_of):
        """A real click on the last entry wholly in view chooses it: value_of(entry text) is the control's value."""
        last = self.assert_list_seen(list_id, "before the click")
        text = self.d.run("return document.getElementById(arguments[0]).textContent", last)
        self.w.press(f"#{last}")
        self.d.wait_js("!document.getElementById(arguments[0]) && document.querySelector(arguments[1]).value"
                       " === arguments[2]", list_id, control, value_of(text))

    def field_list(self, field, list_id):
        """A group field: opened by a click, typed into, cleared, opened by keys, an entry clicked."""
        self.w.show(field)
        self.w.press(field)
        self.assert_list_seen(list_id, "opened by a click")
        Driver.type(TAIL)
        self.d.wait_js("document.querySelectorAll(`#${arguments[0]} [role=option]`).length === 1", list_id)
        self.assert_list_seen(list_id, "typed")
        Driver.keys("ctrl+a", "BackSpace")
        self.d.wait_js("document.querySelector(arguments[0]).value === ''"
                       " && document.querySelectorAll(`#${arguments[1]} [role=option]`).length > 1", field, list_id)
        self.assert_list_seen(list_id, "cleared")
        Driver.keys("Escape")
        self.d.wait_js("!document.getElementById(arguments[0])", list_id)
        Driver.keys("Down")
        self.assert_list_seen(list_id, "opened by keys")
        Driver.keys("Up", "Up")
        self.assert_list_seen(list_id, "marked from the end")
        self.click_last(list_id, field, lambda text: text)
        # A group picked by a click, then cleared: the whole list shows each time.
        for _ in range(4):
            self.w.press(field)
            self.assert_list_seen(list_id, "opened by a click")
            self.click_last(list_id, field, lambda text: text)
            Driver.keys("ctrl+a", "BackSpace")
            self.d.wait_js("document.querySelector(arguments[0]).value === ''"
                           " && document.querySelector(arguments[0]).getAttribute('aria-expanded') === 'true'"
                           " && document.querySelectorAll(`#${arguments[1]} [role=option]`).length > 1", field, list_id,
                           seconds=5)
            self.assert_list_seen(list_id, "cleared after a pick")
            Driver.keys("Escape")
            self.d.wait_js("!document.getElementById(arguments[0])", list_id)

    def button_list(self, button, list_id, value_of):
        """A drop-down: opened by a click, by keys (Alt+Down), after type-ahead, an entry clicked."""
        self.w.show(button)
        self.w.press(button)
        self.assert_list_seen(list_id, "opened by a click")
        Driver.keys("Escape")
        self.d.wait_js("!document.getElementById(arguments[0])", list_id)
        Driver.keys("alt+Down")
        self.assert_list_seen(list_id, "opened by keys")
        Driver.keys("End")
        self.assert_list_seen(list_id, "at the end")
        Driver.type("Nh")
        self.assert_list_seen(list_id, "after typing")
        self.click_last(list_id, button, value_of)

    def visible(self, css, name=None):
        """A selector for the first element matching css that is drawn (and whose name or text is name)."""
        self.d.wait_js("[...document.querySelectorAll(arguments[0])].some(e => e.getClientRects().length"
                       " && (arguments[1] === null || (e.getAttribute('aria-label') || e.title || e.textContent)"
                       ".trim() === arguments[1]))", css, name)
        self.d.run("document.querySelector('[data-test-target]')?.removeAttribute('data-test-target');"
                   "[...document.querySelectorAll(arguments[0])].find(e => e.getClientRects().length"
                   " && (arguments[1] === null || (e.getAttribute('aria-label') || e.title || e.textContent)"
                   ".trim() === arguments[1])).setAttribute('data-test-target', '');", css, name)
        return "[data-test-target]"

    def open_dialog(self, button_text):
        self.d.wait_js("!document.querySelector('dialog')")
        opener = self.visible("button", button_text)
        self.w.show(opener)
        self.w.press(opener)
        self.d.wait_js("document.querySelector('dialog[open]')")

    def close_dialog(self):
        Driver.keys("Escape")
        self.d.wait_js("!document.querySelector('dialog')")

    def test_group_filter(self):
        self.d.go("proxies", ready="#px-group-marked [role=option]")
        self.button_list("#px-group", "px-group-list", lambda text: text.rsplit(" (", 1)[0])

    def test_import_group(self):
        self.d.go("import", ready="#imp-group")
        self.field_list("#imp-group", "imp-group-list")

    def test_proxy_form_group(self):
        self.d.go("proxies", ready=".ptable tbody tr")
        self.open_dialog("Thêm proxy")
        self.field_list("#pf-group", "pf-group-list")
        self.close_dialog()

    def test_bulk_edit_group(self):
        self.d.go("proxies", ready=".ptable tbody tr")
        # A row chosen (the head's box is hidden on small screens).
        row = self.visible(".ptable tbody input[type=checkbox]")
        self.w.show(row)
        self.w.press(row)
        self.d.wait_js("document.querySelector(arguments[0]).checked", row)
        self.open_dialog("Sửa đã chọn")
        self.w.show("#bulk-groupOn")
        self.w.press("#bulk-groupOn")
        self.d.wait_js("!document.querySelector('#bulk-group').disabled")
        self.field_list("#bulk-group", "bulk-group-list")
        self.close_dialog()

    def test_home_picker(self):
        self.d.go("", ready="#home-proxy")
        rows = {r["name"] + " · SOCKS5": str(r["id"]) for r in self.d.invoke("list_proxies", {"filter": {}})["ok"]}
        self.button_list("#home-proxy", "home-proxy-list", lambda text: rows[text])

    def test_rotation_group(self):
        self.d.go("settings", ready="#set-rotate-group")
        if self.d.run("return document.querySelector('#set-rotate-group').tagName") == "SELECT":
            self.skipTest("Settings' rotation group is the window's own drop-down")
        self.button_list("#set-rotate-group", "set-rotate-group-list", lambda text: text.rsplit(" (", 1)[0])

    def test_list_leaves_view(self):
        # The group filter's list open, the page turned down by the wheel beside the list: the list closes with its
        # drop-down out of view; Return then opens it again in view rather than choose what cannot be seen.
        d = self.d
        d.go("proxies", ready="#px-group-marked [role=option]")
        self.w.show("#px-group")
        self.w.press("#px-group")
        self.assert_list_seen("px-group-list", "opened by a click")
        self.w.wheel(None, 10)
        d.wait_js("!document.getElementById('px-group-list')"
                  " && document.querySelector('#px-group').getAttribute('aria-expanded') === 'false'")
        self.assertTrue(d.run("return document.activeElement.id === 'px-group'"))
        Driver.keys("Return")
        self.assert_list_seen("px-group-list", "opened again by Return")
        self.assertIsNone(d.run(FOCUSED_JS), "the drop-down back in view")
        self.assertEqual(d.run("return document.querySelector('#px-group').value"), "")

    def test_list_over_toast(self):
        # Settings' rotation group opened by keys right after two saves, its list reaching the window's foot where the
        # saves' toasts stand: every entry in view takes a press.
        d = self.d
        d.go("settings", ready="#set-rotate-group")
        if d.run("return document.querySelector('#set-rotate-group').tagName") == "SELECT":
            self.skipTest("Settings' rotation group is the window's own drop-down")
        d.wait_js("document.querySelector('#set-rotate-group-marked [role=option]')?.getAttribute('aria-setsize')"
                  " === arguments[0]", str(GROUPS + 1))
        # Two saves, two toasts standing higher.
        self.w.show("#set-rotate-on")
        for shown in (1, 2):
            self.w.press("#set-rotate-on")
            d.wait_js("document.querySelectorAll('.toast').length === arguments[0]", shown)
        d.run("const m = document.querySelector('main');"
              "m.scrollTop += document.querySelector('#set-rotate-group').getBoundingClientRect().top - 90;")
        d.run("document.querySelector('#set-rotate-group').focus({preventScroll: true})")
        Driver.keys("alt+Down")
        self.assert_list_seen("set-rotate-group-list", "opened over the toast")
        # Where an entry lies beside the toast, a press there lands on the entry.
        under = d.run("const t = document.querySelector('.toasts').getBoundingClientRect();"
                      "const l = document.getElementById('set-rotate-group-list').getBoundingClientRect();"
                      "const beside = [...document.querySelectorAll('#set-rotate-group-list .picker__rows [role=option]')]"
                      ".map(o => [o, o.getBoundingClientRect()]).filter(([o, e]) => e.top >= l.top && e.bottom <= l.bottom"
                      " && e.bottom > t.top && e.top < t.bottom && e.right > t.left && e.left < t.right);"
                      "return [beside.length, beside.filter(([o, e]) => !o.contains(document.elementFromPoint("
                      "(Math.max(e.left, t.left) + Math.min(e.right, t.right)) / 2, (Math.max(e.top, t.top)"
                      " + Math.min(e.bottom, t.bottom)) / 2))).map(([o]) => o.id)]")
        self.assertGreater(under[0], 0, "no entry where the toast stands")
        self.assertEqual(under[1], [], "entries under the toast")
        Driver.keys("Escape")

    def test_dialog_body_scrolls_alone(self):
        # The wheel over the add dialog's body, far past its end: the body scrolls, the dialog's title and buttons
        # stay where they were.
        d = self.d
        d.go("proxies", ready=".ptable tbody tr")
        self.open_dialog("Thêm proxy")
        d.wait_js("document.querySelector('dialog[open]').getAnimations({subtree: true}).length === 0")
        where = ("const d = document.querySelector('dialog[open]'), r = d.getBoundingClientRect();"
                 "const f = d.querySelector('.dialog__footer').getBoundingClientRect();"
                 "return {title: Math.round(d.querySelector('.dialog__title').getBoundingClientRect().top),"
                 " scrolled: d.scrollTop, overflows: d.scrollHeight > d.clientHeight,"
                 " footer: f.top >= r.top && f.bottom <= r.bottom, body: d.querySelector('.dialog__body').scrollTop}")
        before = d.run(where)
        self.w.wheel("dialog[open] .dialog__body", 15)
        d.wait_js("document.querySelector('dialog[open] .dialog__body').scrollTop > arguments[0]", before["body"])
        after = d.run(where)
        self.assertEqual((after["title"], after["scrolled"], after["overflows"], after["footer"]),
                         (before["title"], 0, False, True), after)
        self.close_dialog()

    def test_long_name_no_page_wider(self):
        # A proxy of a 92-character name in a group of one long word, chosen on Home by real keys: no page is wider
        # than its box, and a real click on the picker opens it.
        d = self.d
        name = "Proxylong" + "withoutabreak" * 6 + "x" * 5
        group = "Nhóm" + "dàikhôngngắt" * 10 + "y"
        d.invoke("add_proxy", {"form": {"name": name, "kind": "socks5", "server": "203.0.113.9", "port": 1080,
                                        "username": None, "password": None, "group": group, "note": None}})
        d.go("proxies", ready=".ptable tbody tr")
        d.go("", ready="#home-proxy:not([disabled])")
        self.w.show("#home-proxy")
        self.w.press("#home-proxy")
        d.wait_js("document.getElementById('home-proxy-list')")
        Driver.type("Proxylong")
        d.wait_js("document.querySelector('#home-proxy-list .is-active')?.textContent.startsWith('Proxylong')")
        Driver.keys("Return")
        d.wait_js("document.querySelector('.hero__sel')?.textContent.includes(arguments[0])", group)
        wider = ("const m = document.querySelector('main');"
                 "return [m.scrollWidth - m.clientWidth, document.documentElement.scrollWidth - innerWidth]")
        for route in ("", "proxies", "import", "settings"):
            d.go(route, ready=".page")
            self.assertEqual(d.run(wider), [0, 0], f"#/{route} ({self.SIZE}, text ×{self.DPI_SCALE})")
        d.go("", ready="#home-proxy:not([disabled])")
        self.w.show("#home-proxy")
        self.w.press("#home-proxy")
        self.assert_list_seen("home-proxy-list", "opened by a click")

    def tab_through(self, start, stop_inside, most=200):
        """Presses Tab from start until focus leaves stop_inside or comes back round; each field focused on the way
        is wholly in view. Gives the id and type of each field seen."""
        d = self.d
        self.w.show(start)
        self.w.press(start)
        first = d.run("return document.activeElement")
        fields = []
        for _ in range(most):
            before = d.run("return document.activeElement")
            Driver.keys("Tab")
            d.wait_js("document.activeElement !== arguments[0]", before)
            at = d.run("return document.activeElement")
            if at == first or not d.run("return !!document.activeElement.closest(arguments[0])", stop_inside):
                break
            if d.run("return document.activeElement.matches(arguments[0])", FIELDS):
                fields.append(tuple(d.run("return [document.activeElement.id, document.activeElement.type]")))
                self.assertIsNone(d.run(FOCUSED_JS), f"focused by Tab ({self.SIZE}, text ×{self.DPI_SCALE})")
        return fields

    def test_focused_fields_in_view(self):
        self.d.go("import", ready="#imp-text")
        self.assertIn(("imp-group", "text"), self.tab_through("#imp-text", ".main"))
        self.d.go("settings", ready=".page")
        settings = self.tab_through(".page__title", ".main")
        self.assertIn(("set-rotate-min", "text"), settings)
        self.assertIn("password", [kind for _, kind in settings], settings)
        self.d.go("proxies", ready=".ptable tbody tr")
        self.open_dialog("Thêm proxy")
        self.assertGreaterEqual(len(self.tab_through("dialog[open] input", "dialog")), 4)
        self.close_dialog()


class At1024x600(SmallScreenLists, unittest.TestCase):
    pass


class At1120x680(SmallScreenLists, unittest.TestCase):
    SIZE = (1120, 680)


class At760x520LargerText(SmallScreenLists, unittest.TestCase):
    SIZE = (760, 520)
    DPI_SCALE = 1.25


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
