"""What the proxy-list benchmarks inside the real kavrel share: a store seeded with plain lines (built once and kept
under the build folder for a long list), list_proxies timed alone on it, the memory of kavrel's processes, and the
navigation from Home to the list page."""
import hashlib
import json
import os
import shutil
import subprocess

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

DATA = "data/vn.telmor.kavrel"
# What a stored proxy's form depends on: a change to any of them builds a kept store again.
STORED_FORM = ["libs/store/src/open.cpp", "libs/store/src/rows.cpp", "libs/store/include/kavrel/store/proxy_store.hpp",
               "libs/platform/src/secret_sealer.cpp"]
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# Lines per import call: the call takes at most 8 MiB of text.
CALL_LINES = 400_000


def line(i):
    return f"10.{i >> 16}.{(i >> 8) & 255}.{i & 255}:{1080 + i % 9000}"


def home_env(base, home):
    return dict(base, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config")


def seed(kavrel_dev, env, data, count):
    """Imports count plain host:port lines into the store of the data folder, through kavrel-dev."""
    commands = []
    for first in range(0, count, CALL_LINES):
        text = "\n".join(line(i) for i in range(first, min(count, first + CALL_LINES)))
        commands.append("import_proxies " + json.dumps({"text": text, "defaultPlain": "socks5"}))
    out = subprocess.run([kavrel_dev, "invoke", "--data", data], input="\n".join(commands) + "\n", env=env,
                         capture_output=True, text=True, check=True).stdout
    added = sum(json.loads(answer)["ok"]["added"] for answer in out.splitlines())
    if added != count:
        raise RuntimeError(f"seeded {added} proxies, not {count}")


def kept_store(kavrel_dev, cache, count):
    """A home folder (data and sealing key) holding count seeded proxies, built once under cache and kept until the
    stored form changes; copy it before use."""
    key = hashlib.sha256(str(count).encode() + line(count - 1).encode())
    for path in STORED_FORM:
        with open(os.path.join(SOURCE, path), "rb") as f:
            key.update(f.read())
    home = os.path.join(cache, f"store-{count}-{key.hexdigest()[:16]}")
    if not os.path.isdir(home):
        for old in (os.listdir(cache) if os.path.isdir(cache) else []):
            if old.startswith(f"store-{count}-"):
                shutil.rmtree(os.path.join(cache, old))
        building = home + ".building"
        shutil.rmtree(building, ignore_errors=True)
        seed(kavrel_dev, home_env(os.environ, building), os.path.join(building, DATA), count)
        os.rename(building, home)
    return home


def copy_store(kept, home):
    """The kept store's data and key in home."""
    for part in ("data", "config"):
        shutil.copytree(os.path.join(kept, part), os.path.join(home, part), dirs_exist_ok=True)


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


def median(xs):
    return sorted(xs)[len(xs) // 2]
