"""The WebDriver harness of the GUI tests: WebKitWebDriver driving the real kavrel, and the page helpers they share.

The scripts run under run-e2e (Xvfb and a private session bus).
"""
import glob
import http.server
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

TITLE = "ZEVRIN Kavrel"
# The main window's title names the page shown before the product: xdotool's pattern of it.
TITLE_RE = f"{TITLE}$"


def main_title(title):
    """Whether title is the main window's."""
    return title == TITLE or title.endswith(f" · {TITLE}")
GUARD = "kavrel-proxy-guard"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def visible_windows():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE_RE],
                         capture_output=True, text=True)
    return out.stdout.split()


def option_popup():
    """The open drop-down's popup: kavrel's visible window that is not the main one, or None."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "kavrel"], capture_output=True,
                         text=True).stdout.split()
    others = [w for w in out if w not in visible_windows()]
    return others[0] if others else None


def xdotool_fields(args, *names):
    """The named numbers of an xdotool command's --shell output (X and Y of getmouselocation), in that order."""
    out = subprocess.run(["xdotool", *args], capture_output=True, text=True, check=True).stdout
    fields = dict(line.split("=", 1) for line in out.split())
    return tuple(int(fields[name]) for name in names)


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def parent_of(pid):
    """The pid of pid's parent; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def descendants(pid):
    """Every process below pid (children, their children, ...)."""
    below = {}
    for p in filter(str.isdigit, os.listdir("/proc")):
        below.setdefault(parent_of(int(p)), []).append(int(p))
    found, todo = [], [pid]
    while todo:
        for child in below.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def end_processes(pids, seconds=60.0):
    """Ends pids as a person's session would: SIGTERM, and SIGKILL to those still there after seconds; returns once
    every one is gone (or only a zombie)."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except (ProcessLookupError, PermissionError):
                pass
        if wait_for(lambda: not any(map(running, pids)), seconds):
            return
    wait_for(lambda: not any(map(running, pids)), seconds)


def _refers_to(pid, folder):
    """Whether process pid uses folder: its environment names a path in it (HOME, XDG_*_HOME, ...), or its working
    folder or one of its open files lies in it."""
    inside = lambda path: path == folder or path.startswith(folder + "/")
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            values = [v.partition(b"=")[2].decode(errors="replace") for v in f.read().split(b"\0")]
        if any(inside(v) for v in values):
            return True
        if inside(os.readlink(f"/proc/{pid}/cwd")):
            return True
        return any(inside(os.readlink(f"/proc/{pid}/fd/{fd}")) for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def users_of(folder):
    """The running processes (besides this one and those above it) that use folder: with a temporary home, kavrel and
    all it started, whatever their parent now (the guardian leaves kavrel's tree on purpose)."""
    folder = os.path.realpath(folder)
    mine = set()
    pid = os.getpid()
    while pid > 0:
        mine.add(pid)
        pid = parent_of(pid)
    return [p for p in map(int, filter(str.isdigit, os.listdir("/proc")))
            if p not in mine and running(p) and _refers_to(p, folder)]


def end_users_of(folder, seconds=60.0):
    """Ends every process that uses folder, and those they start while they end, until none is left."""
    end = time.monotonic() + 4 * seconds
    while (pids := users_of(folder)) and time.monotonic() < end:
        end_processes(pids, seconds)
    left = users_of(folder)
    if left:
        raise RuntimeError(f"processes still use {folder}: {left}")


class TemporaryHome(tempfile.TemporaryDirectory):
    """A temporary folder (a test's home) that, before it is removed, ends every process still using it: a file
    written into it while it goes makes its removal fail ("Directory not empty")."""

    def cleanup(self):
        if os.path.isdir(self.name):
            end_users_of(self.name)
        super().cleanup()


class Driver:
    def __init__(self, env, binary, args=(), log=subprocess.DEVNULL):
        """args: more options for kavrel after --automation (e.g. ["--test-config", FILE]); log: where the driver's
        and kavrel's standard error go (a file)."""
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=log)
        wait_for(lambda: self._alive(), 10)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--automation", *args]}}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]

    def _alive(self):
        try:
            self.request("GET", "/status")
            return True
        except OSError:
            return False

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.loads(r.read())["value"]

    def run(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Posts as the front end's bridge does; a failure arrives as the error's message."""
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.kavrel.postMessage({cmd: arguments[0], args: arguments[1]})"
            ".then(v => done({ok: v}), e => done({err: e instanceof Error ? e.message : e}));",
            cmd, args if args is not None else {})

    # Page helpers. Values go in through the native setters so that React sees them as typed.
    def wait_js(self, condition, *args, seconds=20.0):
        """Polls a script's expression until it is true; fails with the expression when it never is. A script
        refused while a document is being replaced (a reload) counts as not true yet."""
        def holds():
            try:
                return self.run(f"return !!({condition});", *args)
            except urllib.error.HTTPError:
                return False
        ok = wait_for(holds, seconds)
        if not ok:
            page = self.run("return location.hash + ' ' + document.body.innerText.slice(0, 300);")
            raise AssertionError(f"never true: {condition}\npage: {page}")

    def go(self, route, ready=".app .page"):
        """Opens a route of the front end by its address and waits for its navigation link and for ready."""
        self.run("location.hash = arguments[0];", f"#/{route}")
        self.wait_js("document.querySelector(`.nav__link[aria-current=page][href='${arguments[0]}']`)"
                     " && document.querySelector(arguments[1])", f"#/{route}", ready)

    def text(self, css):
        return self.run("const e = document.querySelector(arguments[0]); return e ? e.innerText : null;", css)

    def count(self, css):
        return self.run("return document.querySelectorAll(arguments[0]).length;", css)

    # A value is set and its event sent in a task of their own, as the browser does for a keystroke. Sent straight
    # from a WebDriver script, which WebKit runs as a promise job, the event could first run a render React had
    # queued as a microtask beside it: that render put the field's old value back before React read the new one.
    SET_AS_TYPED = """
const [css, value, event, done] = arguments;
setTimeout(() => {
  const e = document.querySelector(css);
  const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement
    : e instanceof HTMLSelectElement ? HTMLSelectElement : HTMLInputElement;
  Object.getOwnPropertyDescriptor(proto.prototype, 'value').set.call(e, value);
  e.dispatchEvent(new Event(event, {bubbles: true}));
  done(e.value);
}, 0);
"""

    def fill(self, css, value):
        """Sets the value as typed."""
        self.wait_js("document.querySelector(arguments[0])", css)
        self.run_async(self.SET_AS_TYPED, css, value, "input")

    def select(self, css, value):
        """Picks value in a native drop-down."""
        self.wait_js("document.querySelector(arguments[0]) && !document.querySelector(arguments[0]).disabled", css)
        self.run_async(self.SET_AS_TYPED, css, value, "change")

    def point_at(self, css):
        """Moves the pointer onto the middle of the element through the X server, the window focused. As a person
        waits for a toast that lies over the spot to go, the middle must show the element itself."""
        self.wait_js("document.querySelector(arguments[0]) && !document.querySelector(arguments[0]).disabled", css)
        self.run("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest'})", css)
        self.wait_js("(() => { const e = document.querySelector(arguments[0]); const r = e.getBoundingClientRect();"
                     " const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                     " return top !== null && (e.contains(top) || !top.closest('.toasts')); })()", css)
        spot = self.spot(css)
        # --sync waits for the pointer to move, which it never does when it already stands there: a second click
        # on one spot stalled about 5 s.
        if xdotool_fields(["getmouselocation", "--shell"], "X", "Y") != spot:
            subprocess.run(["xdotool", "mousemove", "--sync", str(spot[0]), str(spot[1])], check=True)

    def spot(self, css):
        """The screen point of the element's middle as it lies now, the window focused."""
        x, y = self.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", css)
        window = wait_for(visible_windows)[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        left, top = xdotool_fields(["getwindowgeometry", "--shell", window], "X", "Y")
        return left + x, top + y

    @staticmethod
    def click_pointer():
        """Presses and releases the pointer's first button where it is, through the X server (XTest, by xdotool),
        as a person clicks: the window gets the press, not the page a script's event."""
        subprocess.run(["xdotool", "click", "1"], check=True)

    def choose_group(self, group):
        """Chooses group ("" for every group) in the list page's group filter as a person does: a real click opens
        its list, the group's name typed finds its entry (type-ahead), Return chooses it."""
        self.open_group_filter()
        if group:
            Driver.type(group)
        else:
            Driver.keys("Home")
        marked = ("const id = document.querySelector('#px-group').getAttribute('aria-activedescendant');"
                  "return id && document.getElementById(id)?.textContent;")
        wanted = (lambda text: text == "Tất cả nhóm") if group == "" else (lambda text: (text or "").startswith(f"{group} ("))
        if not wait_for(lambda: wanted(self.run(marked))):
            raise AssertionError(f"group {group!r} never marked: {self.run(marked)!r}")
        Driver.keys("Return")
        self.wait_js("document.querySelector('#px-group').value === arguments[0]"
                     " && !document.querySelector('#px-group-list')", group)

    def open_group_filter(self):
        """Opens the list page's group filter by a real click. A person clicks once a dialog has gone: while one
        closes, the click would land on its backdrop."""
        self.wait_js("!document.querySelector('dialog')")
        self.pointer_click("#px-group")
        self.wait_js("document.querySelector('#px-group-list [role=option]')")

    def group_entries(self):
        """The entries the list page's group filter draws when opened by a real click, closed again by Escape."""
        self.open_group_filter()
        entries = self.run("return [...document.querySelectorAll('#px-group-list [role=option]')].map(e => e.textContent)")
        Driver.keys("Escape")
        self.wait_js("!document.querySelector('#px-group-list')")
        return entries

    def pointer_click(self, css):
        """Clicks the middle of the element with the pointer, as a person clicks."""
        self.point_at(css)
        self.click_pointer()

    @staticmethod
    def keys(*keys):
        """Presses keys through the X server, as a person types (xdotool key names: Down, Return, Escape)."""
        subprocess.run(["xdotool", "key", "--delay", "20", *keys], check=True)

    @staticmethod
    def type(text, delay_ms=20):
        """Types text through the X server, as a person types, a key every delay_ms."""
        subprocess.run(["xdotool", "type", "--delay", str(delay_ms), text], check=True)

    def pick_proxy(self, start, row_id, by="Return"):
        """Chooses the proxy with row_id on Home as a person does: a pointer click opens the picker, the start of
        its entry is typed, and Return (or a pointer click on the entry, by="click") chooses it."""
        self.pointer_click("#home-proxy")
        self.wait_js("document.querySelector('#home-proxy-list')")
        self.type(start)
        option = f"home-proxy-opt-{row_id}"
        self.wait_js("document.querySelector('#home-proxy').getAttribute('aria-activedescendant') === arguments[0]",
                     option)
        if by == "click":
            self.pointer_click(f"#{option}")
        else:
            self.keys(by)
        self.wait_js("!document.querySelector('#home-proxy-list')"
                     " && document.querySelector('#home-proxy').value === arguments[0]", str(row_id))

    def click(self, css, name=None):
        """Clicks the first enabled element matching css (whose accessible name or text is name, if given)."""
        find = ("const name = arguments[1];"
                "return [...document.querySelectorAll(arguments[0])].find(e => !e.disabled && (name === null ||"
                " (e.getAttribute('aria-label') || e.textContent).trim() === name));")
        self.wait_js(f"(() => {{ {find} }})()", css, name)
        self.run(f"(() => {{ {find} }})().click();", css, name)

    def toast(self, words):
        self.wait_js("[...document.querySelectorAll('.toast')].some(t => t.textContent.includes(arguments[0]))",
                     words)

    def watch_errors(self):
        """Collects console errors and uncaught errors of the current document from now on."""
        self.run("window.__errors = [];"
                 "const error = console.error.bind(console);"
                 "console.error = (...a) => { window.__errors.push(a.map(String).join(' ')); error(...a); };"
                 "addEventListener('error', e => window.__errors.push(e.message));"
                 "addEventListener('unhandledrejection', e => window.__errors.push(String(e.reason)));")

    def errors(self):
        return self.run("return window.__errors || ['the error watch was not installed'];")

    def screenshot(self, path):
        """The window as the X server shows it (WebKitWebDriver's own snapshot can wait forever on a fresh page)."""
        window = wait_for(visible_windows)
        subprocess.run(["import", "-window", window[0], path], check=True, timeout=30)

    def url(self):
        return self.request("GET", f"/session/{self.session}/url")

    def children(self):
        """Processes the driver started (the kavrel under test)."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.proc.pid:
                found.append(int(pid))
        return found

    def quit(self):
        """Ends the session, the driver, and kavrel with everything it started below it (its web processes, its
        engine), waiting until they are gone."""
        kavrel = self.children()
        below = descendants(self.proc.pid)
        try:
            self.request("DELETE", f"/session/{self.session}")
        except OSError:
            pass  # the session may already have ended with its window
        finally:
            self.proc.terminate()
            self.proc.wait()
            # A kavrel the session did not close ends its own children; then whatever of them outlives it.
            below += [p for k in kavrel for p in descendants(k)]
            end_processes(kavrel)
            end_processes(list(dict.fromkeys(p for p in below if p not in kavrel)))


# WebKitGTK's switch for drawing the page without compositing, which kavrel turns on where there is no GPU unless
# it is set: "0" composites (software GL standing in for a GPU), "1" does not.
NOT_COMPOSITED = "WEBKIT_DISABLE_COMPOSITING_MODE"


def private_env(home, composited=True):
    """The environment of a kavrel with its data in home. The window composites, as WebKitGTK does where there is a
    GPU, unless composited is False: then it is painted as kavrel paints it where there is none."""
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
    env[NOT_COMPOSITED] = "0" if composited else "1"
    return env


def reader_env(home):
    """private_env with kavrel's accessibility on, in Vietnamese, its settings in memory: as a screen reader meets it."""
    env = dict(private_env(home), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
    for name in ("NO_AT_BRIDGE", "GTK_A11Y"):
        env.pop(name, None)
    return env


def offline_config(folder):
    """A test configuration that points every outside address kavrel asks (update feed, checker probes, exit-IP
    lookups, IPv6 echo) at a closed loopback port, so a test that needs none of them sends nothing out.
    Returns kavrel's options for it."""
    closed = f"http://127.0.0.1:{free_port()}"
    keys = ["updateUrl", "latencyUrl", "ipApiUrl", "ipinfoUrl", "ipifyUrl", "exitIpinfoUrl", "exitIpApiUrl",
            "ipv6EchoUrl"]
    path = os.path.join(folder, "offline.json")
    with open(path, "w") as f:
        json.dump({key: f"{closed}/{key}" for key in keys}, f)
    return ["--test-config", path]


class StandIn:
    """A stand-in for one of the desktop's programs (tests/gui/*.cpp): its output read line by line in a thread of
    its own, its commands written to its standard input."""

    def __init__(self, program, env, args=()):
        self.proc = subprocess.Popen([program, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def next_line(self, seconds=20.0):
        """Its next line of output; None when none comes in time."""
        try:
            return self.lines.get(timeout=seconds)
        except queue.Empty:
            return None

    def line_starting(self, prefix, seconds=20.0):
        """Its next line that starts with prefix, the lines before it passed over; None when none comes in time."""
        end = time.monotonic() + seconds
        while (line := self.next_line(max(0.0, end - time.monotonic()))) is not None:
            if line.startswith(prefix):
                return line
        return None

    def lines_until(self, prefix, seconds=20.0):
        """Its lines up to and including the next one that starts with prefix; None when none comes in time."""
        end = time.monotonic() + seconds
        lines = []
        while (line := self.next_line(max(0.0, end - time.monotonic()))) is not None:
            lines.append(line)
            if line.startswith(prefix):
                return lines
        return None

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.reader.join(10)
        self.proc.stdin.close()
        self.proc.stdout.close()


class OwnBus:
    """A session bus of the test's own, so that instances of other tests are not found. The services it starts on
    demand (dconf) get env, so that they keep to the test's folders."""

    def __init__(self, env=None):
        self.env = env

    def __enter__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, text=True, env=self.env)
        self.address = self.proc.stdout.readline().strip()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


def install_beside_engine(binary, folder):
    """kavrel in folder with the engine and its guardian of the desktop proxy beside it, where it looks for them
    once installed."""
    target = os.path.join(folder, "kavrel")
    for source, name in ((binary, "kavrel"), (os.path.join(os.path.dirname(binary), GUARD), GUARD)):
        try:
            os.link(source, os.path.join(folder, name))
        except OSError:
            shutil.copy2(source, os.path.join(folder, name))
    os.symlink(os.environ["KAVREL_SING_BOX"], os.path.join(folder, "sing-box"))
    return target


class LoopbackEngine:
    """A proxy server on loopback: the engine itself with one inbound (listen address and port added) and one
    outbound, direct unless given."""

    def __init__(self, folder, inbound, outbound=None):
        self.port = free_port()
        config = os.path.join(folder, f"{inbound['type']}-server-{self.port}.json")
        with open(config, "w") as f:
            json.dump({"log": {"level": "error"},
                       "inbounds": [dict(inbound, listen="127.0.0.1", listen_port=self.port)],
                       "outbounds": [outbound or {"type": "direct"}]}, f)
        self.proc = subprocess.Popen([os.environ["KAVREL_SING_BOX"], "run", "-c", config],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: port_open(self.port), 10):
            self.close()
            raise RuntimeError(f"the loopback {inbound['type']} server did not start")

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class LoopbackSocks(LoopbackEngine):
    """A SOCKS5 server on loopback."""

    def __init__(self, folder):
        super().__init__(folder, {"type": "socks"})


def engine_inbound(home):
    """The listening port of the running kavrel's engine (data under home), as its system-proxy marker records the
    address it points the desktop at: the engine's own document is gone once the engine has read it."""
    [marker] = glob.glob(f"{home}/data/**/system-proxy.json", recursive=True)
    with open(marker) as f:
        server = json.load(f)["ours"]["server"]
    return int(server.rsplit(":", 1)[1])


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class PeerServer:
    """Answers every GET on loopback with "peer=ADDRESS" in a thread of its own."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = f"peer={self.client_address[0]}".encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def get_through_http_proxy(proxy_port, target_port, target_host="127.0.0.1"):
    """GET http://target_host:target_port/ sent to the HTTP proxy on 127.0.0.1:proxy_port; the reply's body, or
    None."""
    try:
        with socket.create_connection(("127.0.0.1", proxy_port), timeout=10) as s:
            target = f"{target_host}:{target_port}"
            s.sendall(f"GET http://{target}/ HTTP/1.1\r\nHost: {target}\r\nConnection: close\r\n\r\n".encode())
            reply = b""
            while chunk := s.recv(4096):
                reply += chunk
    except OSError:
        return None
    head, _, body = reply.partition(b"\r\n\r\n")
    status = head.split(b"\r\n", 1)[0].split()
    return body.decode() if len(status) > 1 and status[1] == b"200" else None


STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standins", "http_server.py")


def make_test_ca(folder):
    """A throwaway CA and a certificate for 127.0.0.1 and localhost signed by it, in folder: (ca, cert, key)."""
    os.makedirs(folder, exist_ok=True)
    ca, ca_key, cert, key, csr, ext = (os.path.join(folder, n) for n in
                                       ("ca.pem", "ca.key", "server.pem", "server.key", "server.csr", "san.ext"))
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    for argv in (["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2",
                  "-subj", "/CN=Kavrel Test CA"],
                 ["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=localhost"],
                 ["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
                  "-days", "2", "-extfile", ext]):
        subprocess.run(argv, check=True, capture_output=True)
    return ca, cert, key


class WebStandin:
    """tests/standins/http_server.py on a loopback address, over HTTPS when tls is (cert, key); its routes can be
    swapped while it runs, and its log tells who asked for what."""

    def __init__(self, folder, name, routes=(), tls=None, host="127.0.0.1"):
        self.host, self.scheme = host, "https" if tls else "http"
        self.routes = os.path.join(folder, f"{name}-routes.json")
        self.log = os.path.join(folder, f"{name}.log")
        self.set_routes(list(routes))
        port_file = os.path.join(folder, f"{name}.port")
        argv = [sys.executable, STANDIN, "--routes", self.routes, "--port-file", port_file, "--log", self.log,
                "--host", host]
        if tls:
            argv += ["--cert", tls[0], "--key", tls[1]]
        self.proc = subprocess.Popen(argv)
        if not wait_for(lambda: os.path.exists(port_file), 10):
            self.close()
            raise RuntimeError(f"the {name} stand-in did not start")
        with open(port_file) as f:
            self.port = int(f.read())

    def url(self, target):
        return f"{self.scheme}://{self.host}:{self.port}{target}"

    def set_routes(self, routes):
        with open(self.routes + ".tmp", "w") as f:
            json.dump(routes, f)
        os.replace(self.routes + ".tmp", self.routes)

    def peers(self, target):
        """The client address of every request for target, in the order they arrived."""
        with open(self.log) as f:
            return [e["peer"] for e in map(json.loads, f) if e["target"] == target]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()
