"""What the proxy-list benchmarks inside the real kavrel share: a store seeded with plain lines and the
navigation from Home to the list page."""
import json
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


def seed(kavrel_dev, env, data, count):
    """Imports count plain host:port lines into the store of the data folder, through kavrel-dev."""
    lines = [f"10.{i >> 16}.{(i >> 8) & 255}.{i & 255}:{1080 + i % 9000}" for i in range(count)]
    command = "import_proxies " + json.dumps({"text": "\n".join(lines), "defaultPlain": "socks5"})
    out = subprocess.run([kavrel_dev, "invoke", "--data", data], input=command + "\n", env=env,
                         capture_output=True, text=True, check=True).stdout
    added = json.loads(out.splitlines()[0])["ok"]["added"]
    if added != count:
        raise RuntimeError(f"seeded {added} proxies, not {count}")
