"""What the proxy-list benchmarks inside the real kavrel share: a store seeded with plain lines (the million made once
per run and shared) or with proxies on loopback, list_proxies timed alone on it, the memory of kavrel's processes,
the navigation from Home to the list page, and the watch of the page for an awaited change."""
import json
import os
import shutil
import subprocess
import threading
import time
import urllib.request

# Home with its own list of proxies loaded (or its empty state), so no other call is in flight.
HOME_LOADED = "document.querySelector('.app .page--home #home-proxy, .app .page--home .hero__empty')"

# One navigation from Home to the list: to the frame after the first row appears.
NAVIGATE = """
const done = arguments[0];
new MutationObserver((_, observer) => {
  if (!document.querySelector(".ptable tbody tr")) return;
  observer.disconnect();
  requestAnimationFrame(() => done(performance.now() - start));
}).observe(document, {childList: true, subtree: true});
const start = performance.now();
location.hash = "#/proxies";
"""

# The window's modes the memory benchmarks measure, named: composited as users with a GPU run it (software GL here),
# first, and not composited beside it, as kavrel runs where there is no GPU.
MODES = (("composited", True), ("not composited", False))

DATA = "data/vn.telmor.kavrel"
SEAL_KEY = "config/vn.telmor.kavrel/seal.key"
# The benchmarks' one store builder (bench/fill_store.cpp), built beside kavrel by scripts/bench.
FILL_STORE = os.path.join(os.environ.get("KAVREL_BUILD_DIR", ""), "bench", "fill-store")


def db_path(home):
    """The store file in home's data folder."""
    return os.path.join(home, DATA, "proxies.db")


def home_env(base, home):
    return dict(base, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config")


def seed(home, count):
    """count stored proxies in home's data folder, sealed with home's key, as the app stores them: one
    import_proxies call of count short plain lines ("abc.d:1"), made by the benchmarks' store builder."""
    subprocess.run([FILL_STORE, "--data", os.path.join(home, DATA), "--seal-key", os.path.join(home, SEAL_KEY),
                    "--count", str(count)], check=True, stdout=subprocess.DEVNULL)


def shared_store(home):
    """The store of a million proxies scripts/bench makes once for its run (KAVREL_BENCH_STORE: data/ and
    seal.key, bench/store_1m.hpp), copied into home where kavrel keeps its data and key."""
    shared = os.environ.get("KAVREL_BENCH_STORE")
    if not shared or not os.path.isfile(os.path.join(shared, "data", "proxies.db")):
        raise RuntimeError("no shared store of a million proxies (KAVREL_BENCH_STORE, made by scripts/bench)")
    shutil.copytree(os.path.join(shared, "data"), os.path.join(home, DATA))
    os.makedirs(os.path.dirname(os.path.join(home, SEAL_KEY)), mode=0o700, exist_ok=True)
    shutil.copy2(os.path.join(shared, "seal.key"), os.path.join(home, SEAL_KEY))


def store(home, count):
    """count stored proxies in home: the shared million when count is a million, else a store seeded for it."""
    if count == 1_000_000:
        shared_store(home)
    else:
        seed(home, count)


def loopback_lines(count):
    """count plain lines of distinct loopback addresses at port 1: "127.a.b.c:1"."""
    return "\n".join(f"127.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}:1" for i in range(count))


def make_store(kavrel_dev, home, count, groups=()):
    """count SOCKS5 proxies on loopback (at a closed port, so a check of them is refused at once and sends nothing
    out) in home's data folder, imported by kavrel-dev through the dispatcher. groups: (name, size) pairs that take
    the first lines in turn, so the lowest ids; the rest are in no group."""
    data, key = os.path.join(home, DATA), os.path.join(home, SEAL_KEY)
    os.makedirs(data, exist_ok=True)
    os.makedirs(os.path.dirname(key), mode=0o700, exist_ok=True)
    lines = loopback_lines(count).split("\n")
    parts, at = [], 0
    for name, size in [*groups, (None, count - sum(size for _, size in groups))]:
        parts.append((name, lines[at:at + size]))
        at += size
    # An import takes at most 8 MB of text: 400,000 of these lines a call.
    calls = "".join("import_proxies " + json.dumps({"text": "\n".join(part[i:i + 400_000]), "group": name,
                                                    "defaultPlain": "socks5"}) + "\n"
                    for name, part in parts for i in range(0, len(part), 400_000))
    got = subprocess.run([kavrel_dev, "invoke", "--data", data, "--seal-key", key], input=calls,
                         env=home_env(os.environ, home), capture_output=True, text=True, check=True)
    added = sum(json.loads(line).get("ok", {}).get("added", 0) for line in got.stdout.splitlines())
    if added != count:
        raise RuntimeError(f"import added {added}: {got.stdout[:300]}")


# kavrel's own allocator setting (src/main.cpp fixes glibc's mmap threshold at 256 KiB), under which the command runs
# there: a fifth slower on a long list than under glibc's default.
KAVREL_MALLOC = {"MALLOC_MMAP_THRESHOLD_": str(256 * 1024)}


class ListAlone:
    """list_proxies run by kavrel-dev on a store under kavrel's allocator setting, timed by the dispatcher: the
    window's floor."""

    def __init__(self, kavrel_dev, home):
        self.proc = subprocess.Popen([kavrel_dev, "invoke", "--timing", "--data", os.path.join(home, DATA)],
                                     env=dict(home_env(os.environ, home), **KAVREL_MALLOC), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def ms(self, search=None):
        """(time in ms, answer's bytes) of one list_proxies with that search text."""
        self.proc.stdin.write("list_proxies " + json.dumps({"filter": {"search": search}}) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return answer["us"] / 1000, answer["bytes"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()
        self.proc.stdout.close()


def anonymous_mb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for entry in f:
                if entry.startswith("Anonymous:"):
                    return int(entry.split()[1]) / 1024
    except OSError:
        pass
    return None


def children(pid):
    """The processes whose parent is pid, by name."""
    found = {}
    for child in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{child}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name, fields = stat[stat.index("(") + 1:stat.rindex(")")], stat.rsplit(")", 1)[1].split()
        if int(fields[1]) == pid:
            found[int(child)] = name
    return found


def with_web_processes(pid):
    """pid and the WebKit processes it started (web content, network)."""
    return [pid, *[child for child, name in children(pid).items() if name.startswith("WebKit")]]


def total_anonymous_mb(pids):
    sizes = [anonymous_mb(pid) for pid in pids]
    return None if None in sizes else sum(sizes)


def web_process(pid):
    return next((child for child, name in children(pid).items() if name.startswith("WebKitWebProces")), None)


class Sampler:
    """read(pid) every 50 ms from now until halted, as samples (time, value); a None (the process gone) is passed
    over."""

    def __init__(self, pid, read):
        self.pid, self.read, self.samples, self.stop = pid, read, [], False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            value = self.read(self.pid)
            if value is not None:
                self.samples.append((time.monotonic(), value))
            time.sleep(0.05)

    def halt(self):
        self.stop = True
        self.thread.join()


class Memory(Sampler):
    """The web process's anonymous memory, sampled from now until closed."""

    def __init__(self, pid):
        super().__init__(pid, anonymous_mb)

    def settled(self, seconds):
        """The lowest value in the next seconds."""
        since = time.monotonic()
        time.sleep(seconds)
        return min(mb for at, mb in list(self.samples) if at >= since)

    def close(self):
        """The peak."""
        self.halt()
        return max(mb for _, mb in self.samples)


def status_mb(pid, key):
    """A figure of /proc/PID/status in MB ("VmRSS", "VmHWM")."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no {key} for {pid}")


def settle(pid):
    """kavrel's resident size once it stops moving (under 1 MB in 2 s, at most a minute): its start-up work done."""
    last = status_mb(pid, "VmRSS")
    for _ in range(30):
        time.sleep(2)
        now = status_mb(pid, "VmRSS")
        if abs(now - last) < 1:
            return now
        last = now
    return last


def resident_mb(pid):
    """(VmRSS, RssAnon) of pid in MB, as /proc/PID/status gives them (VmRSS is what a system monitor shows), or
    None once the process is gone."""
    found = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for entry in f:
                key, _, value = entry.partition(":")
                if key in ("VmRSS", "RssAnon"):
                    found[key] = int(value.split()[0]) / 1024
    except OSError:
        return None
    return (found["VmRSS"], found["RssAnon"]) if len(found) == 2 else None


class Resident(Sampler):
    """The web process's resident memory (VmRSS and RssAnon), sampled from now until closed."""

    def __init__(self, pid):
        super().__init__(pid, resident_mb)

    def last(self):
        """(VmRSS, RssAnon) of the newest sample."""
        return self.samples[-1][1]

    def close(self):
        """(VmRSS, RssAnon) at VmRSS's peak, and RssAnon's own peak."""
        self.halt()
        rss, anon = max((value for _, value in self.samples), key=lambda value: value[0])
        return rss, anon, max(anon for _, (_, anon) in self.samples)


def stat_cpu(path):
    """(The name, the CPU seconds used, user and system) of a /proc stat file: a process's (its ended threads' time
    too) or one thread's."""
    with open(path) as f:
        stat = f.read()
    fields = stat.rsplit(")", 1)[1].split()
    return stat[stat.index("(") + 1:stat.rindex(")")], (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """(name, CPU seconds) of each live thread of pid; raises OSError once pid is gone."""
    found = []
    for thread in os.listdir(f"/proc/{pid}/task"):
        try:
            found.append(stat_cpu(f"/proc/{pid}/task/{thread}/stat"))
        except OSError:  # a thread that ended meanwhile
            continue
    return found


def cpu_seconds(pid):
    """(The CPU time pid has used, its ended threads' too; that of its threads named llvmpipe, Mesa's software GL)
    in seconds, or None once it is gone."""
    try:
        total = stat_cpu(f"/proc/{pid}/stat")[1]
        threads = thread_cpu(pid)
    except OSError:
        return None
    return total, sum(seconds for name, seconds in threads if name.startswith("llvmpipe"))


class CpuTime:
    """The CPU time a process uses from now on."""

    def __init__(self, pid):
        self.pid, self.start, self.since = pid, cpu_seconds(pid), time.monotonic()

    def used(self):
        """(CPU seconds, of them in llvmpipe, wall seconds) since made."""
        now = cpu_seconds(self.pid) or self.start
        return now[0] - self.start[0], now[1] - self.start[1], time.monotonic() - self.since


def cpu_text(used):
    """A CpuTime's figures in words."""
    cpu, gl, wall = used
    return (f"{cpu:.1f} s CPU over {wall:.0f} s ({100 * cpu / max(wall, 1e-9):.0f} % of a core), "
            f"{100 * gl / cpu if cpu else 0:.0f} % of it in llvmpipe")


def median(xs):
    return sorted(xs)[len(xs) // 2]


# What arm_script's watch does around the awaited change (the text between defines seen from the arguments).
PROBE_HEAD = """
const probe = window.__probe = {pause: 0, shown: null};
let last = performance.now();
const tick = () => {
  const now = performance.now();
  probe.pause = Math.max(probe.pause, now - last);
  last = now;
  if (probe.shown === null || now - probe.shown.at < 200) setTimeout(tick, 0);
};
setTimeout(tick, 0);
"""
PROBE_TAIL = """
const observer = new MutationObserver(() => {
  if (!seen()) return;
  observer.disconnect();
  requestAnimationFrame(() => (probe.shown = {at: performance.now(), wall: performance.timeOrigin + performance.now()}));
});
observer.observe(document.documentElement, {childList: true, subtree: true, attributes: true, characterData: true});
"""


def arm_script(seen):
    """A script that watches the page from its call on: the longest gap between the page's timer ticks (its longest
    pause), and the wall time of the frame after the awaited change is seen. seen: script text that defines the
    function seen() from the script's arguments."""
    return PROBE_HEAD + seen + PROBE_TAIL


def shown_at(d, seconds=300):
    """The wall time in s of the frame after the awaited change (the armed watch), and the page's longest pause."""
    d.wait_js("window.__probe.shown !== null", seconds=seconds)
    probe = d.run("return window.__probe")
    return probe["shown"]["wall"] / 1000, probe["pause"]


class MainLoop:
    """kavrel's main loop watched through WebKitWebDriver's window-size query, which kavrel's window answers on its
    main loop without the page: the longest answer while it watches is the loop's longest pause (plus the query's
    own small cost)."""

    def __init__(self, d):
        self.url = f"http://127.0.0.1:{d.port}/session/{d.session}/window/rect"

    def longest(self, seconds):
        longest = 0.0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            start = time.monotonic()
            with urllib.request.urlopen(self.url, timeout=60) as r:
                r.read()
            longest = max(longest, time.monotonic() - start)
        return longest * 1000


def watched(d, loop, script, watch_s, act, *args):
    """Runs arm_script's script with args, then act: (ms from act to the awaited change painted, kavrel's main
    loop's longest pause in watch_s after it, the page's longest pause)."""
    d.run(script, *args)
    pressed = time.time() * 1000
    act()
    main = loop.longest(watch_s)
    shown, pause = shown_at(d)
    return shown * 1000 - pressed, main, pause


class LoopWatch:
    """kavrel's main loop watched as MainLoop does, from a thread of its own from now until closed: the longest
    pause in ms. WebKitWebDriver answers one query after another, so nothing else may be asked of it meanwhile."""

    def __init__(self, d):
        self.loop, self.longest, self.stop = MainLoop(d), 0.0, False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            self.longest = max(self.longest, self.loop.longest(0.2))

    def close(self):
        self.stop = True
        self.thread.join()
        return self.longest
