#!/usr/bin/env python3
"""The journey's "internet": a network namespace of its own, joined to the journey's namespace by a veth pair.

It holds the machine's local network (the proxies of the imported list, as the text has them, and the DNS server
of the home router) and, beyond it, the internet: the live proxies (sing-box inbounds) each leave from an address
of their own, the exit IP a user sees through them, and one web stand-in for the checker's probes and the exit-IP
lookups answers with the address a request came from. An nftables counter on the internet's end of the pair counts
every packet from the journey but those to the proxies' ports: what leaves the machine behind the proxies' back.

As a module: Internet, used by the journey test from inside the journey namespace. As a script, run inside the
internet namespace by Internet: serves the web stand-in and runs the proxies until it is stopped.
"""
import argparse
import ctypes
import http.server
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

JOURNEY_IF, INTERNET_IF = "kj0", "ki0"
JOURNEY_IP = "10.20.0.1"  # the machine's "real" IP on its local network 10.20.0.0/24
GATEWAY = "10.20.0.254"
RESOLVER = "10.20.0.53"  # the machine's DNS server, on the local network as a home router's is (nothing answers)
WEB = "203.0.113.80"  # the web stand-in, beyond the local network: reached through the default route
DEAD_SERVERS = [("10.20.0.5", 443), ("10.20.0.6", 443)]  # the trojan and vless entries: nothing listens there

# The live proxies of the imported list: (listening address, port, kind, user, password, exit address).
PROXIES = [
    ("10.20.0.2", 1080, "socks", "alice", "secret", "198.51.100.2"),
    ("10.20.0.3", 3128, "http", "bob", "pw", "198.51.100.3"),
    ("10.20.0.4", 8080, "http", "carol", "pw", "198.51.100.4"),
]

# The outside services kavrel asks, all pointed at the web stand-in (plain http).
TEST_CONFIG = {
    "latencyUrl": f"http://{WEB}/generate_204",
    "ipApiUrl": f"http://{WEB}/ip-api",
    "ipinfoUrl": f"http://{WEB}/ipinfo",
    "ipifyUrl": f"http://{WEB}/ipify",
    "exitIpinfoUrl": f"http://{WEB}/ipinfo",
    "exitIpApiUrl": f"http://{WEB}/ip-api",
    "ipv6EchoUrl": f"http://{WEB}/ipv6",
    "updateUrl": f"http://{WEB}/update.json",
}

CITY, COUNTRY, COUNTRY_CODE, ORG = "Hà Nội", "Việt Nam", "VN", "Mạng thử Kavrel"
WATCH_TABLE = "journey_watch"


def die_with_parent():
    """Run in a child before exec: it is killed when the process that started it ends, however that ends."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def run(*argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {done.stderr.strip()}")
    return done.stdout


class Internet:
    """The namespace, its link to the journey, the servers in it and the leak counter. The journey's own DNS
    server is set in its /etc/resolv.conf, so the caller must run in a mount namespace of its own."""

    def __init__(self, engine, folder):
        self.engine = engine
        self.folder = Path(folder)
        self.ns = f"kavrel-internet-{os.getpid()}"
        self.proc = None

    def inside(self, *argv):
        return run("ip", "netns", "exec", self.ns, *argv)

    def up(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        run("ip", "netns", "add", self.ns)
        run("ip", "link", "add", JOURNEY_IF, "type", "veth", "peer", "name", INTERNET_IF, "netns", self.ns)
        # IPv4 only on the pair: no link-local chatter to tell apart from a leak.
        run("sysctl", "-qw", f"net.ipv6.conf.{JOURNEY_IF}.disable_ipv6=1")
        self.inside("sysctl", "-qw", f"net.ipv6.conf.{INTERNET_IF}.disable_ipv6=1")
        run("ip", "addr", "add", f"{JOURNEY_IP}/24", "dev", JOURNEY_IF)
        run("ip", "link", "set", JOURNEY_IF, "up")
        run("ip", "route", "add", "default", "via", GATEWAY)
        self.inside("ip", "link", "set", "lo", "up")
        for address in [GATEWAY, RESOLVER, *(p[0] for p in PROXIES), *(d[0] for d in DEAD_SERVERS)]:
            self.inside("ip", "addr", "add", f"{address}/24", "dev", INTERNET_IF)
        for address in [WEB, *(p[5] for p in PROXIES)]:
            self.inside("ip", "addr", "add", f"{address}/32", "dev", "lo")
        self.inside("ip", "link", "set", INTERNET_IF, "up")
        rules = self.folder / "watch.nft"
        endpoints = ", ".join(f"{address} . {port}" for address, port in proxy_endpoints())
        rules.write_text(
            f"table inet {WATCH_TABLE} {{\n"
            "  counter leak {}\n"
            "  chain pre {\n"
            "    type filter hook prerouting priority raw; policy accept;\n"
            f"    iifname \"{INTERNET_IF}\" ip daddr . tcp dport {{ {endpoints} }} return\n"
            f"    iifname \"{INTERNET_IF}\" counter name leak\n"
            "  }\n"
            "}\n")
        self.inside("nft", "-f", str(rules))
        resolv = self.folder / "resolv.conf"
        resolv.write_text(f"nameserver {RESOLVER}\n")
        run("mount", "--bind", str(resolv), "/etc/resolv.conf")
        ready = self.folder / "ready"
        log = open(self.folder / "internet.log", "w")
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.ns, sys.executable, __file__, "--engine", self.engine, "--dir",
             str(self.folder)], stdout=log, stderr=log, preexec_fn=die_with_parent)
        log.close()
        end = time.monotonic() + 30
        while not ready.exists():
            if self.proc.poll() is not None or time.monotonic() > end:
                raise RuntimeError("the internet did not come up: " + self.log())
            time.sleep(0.1)

    def log(self):
        return (self.folder / "internet.log").read_text()

    def web_log(self):
        """The (peer, path) of every request the web stand-in answered, oldest first."""
        path = self.folder / "web.log"
        if not path.exists():
            return []
        return [tuple(json.loads(line)) for line in path.read_text().splitlines()]

    def leaked(self):
        """Packets from the journey to anything but a proxy's port since the last reset."""
        listed = json.loads(self.inside("nft", "-j", "list", "counter", "inet", WATCH_TABLE, "leak"))
        return next(e["counter"]["packets"] for e in listed["nftables"] if "counter" in e)

    def reset(self):
        self.inside("nft", "reset", "counter", "inet", WATCH_TABLE, "leak")
        (self.folder / "leaks.log").write_text("")

    def leaks(self):
        """What the counted packets were, one line each (source, destination, protocol, ports), for messages."""
        path = self.folder / "leaks.log"
        return path.read_text() if path.exists() else ""

    def down(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(30)
        subprocess.run(["umount", "/etc/resolv.conf"], capture_output=True)
        subprocess.run(["ip", "link", "del", JOURNEY_IF], capture_output=True)
        subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)


def proxy_endpoints():
    """Where the proxies of the imported list listen, live or not: all the engine itself may reach."""
    return [(p[0], p[1]) for p in PROXIES] + DEAD_SERVERS


def proxies_config():
    inbounds, outbounds, rules = [], [], []
    for i, (listen, port, kind, user, password, exit_ip) in enumerate(PROXIES):
        inbounds.append({"type": kind, "tag": f"in{i}", "listen": listen, "listen_port": port,
                         "users": [{"username": user, "password": password}]})
        outbounds.append({"type": "direct", "tag": f"out{i}", "inet4_bind_address": exit_ip})
        rules.append({"inbound": [f"in{i}"], "outbound": f"out{i}"})
    return {"log": {"level": "warn"}, "inbounds": inbounds, "outbounds": outbounds, "route": {"rules": rules}}


def serve_web(folder):
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            peer = self.client_address[0]
            path = self.path.split("?", 1)[0]
            with log_lock, open(folder / "web.log", "a") as f:
                f.write(json.dumps([peer, path]) + "\n")
            replies = {
                "/ipinfo": {"ip": peer, "city": CITY, "country": COUNTRY_CODE, "org": f"AS64500 {ORG}"},
                "/ip-api": {"status": "success", "query": peer, "country": COUNTRY, "countryCode": COUNTRY_CODE,
                            "city": CITY, "isp": ORG, "hosting": False},
                "/ipify": {"ip": peer},
            }
            if path == "/generate_204":
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = json.dumps(replies[path]).encode() if path in replies else b"not found"
            self.send_response(200 if path in replies else 404)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer((WEB, 80), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()


def dns_question(message):
    """The name and type a DNS query asks for, as far as it can be read."""
    labels, at = [], 12
    while at < len(message) and message[at] != 0:
        labels.append(message[at + 1:at + 1 + message[at]].decode(errors="replace"))
        at += 1 + message[at]
    kind = int.from_bytes(message[at + 1:at + 3], "big") if at + 3 <= len(message) else 0
    return f"{'.'.join(labels)} type {kind}"


def sniff_leaks(folder):
    """Describes each packet that arrives from the journey but for a proxy's port: what the counter counts."""
    import ipaddress
    endpoints = {(ipaddress.ip_address(a), p) for a, p in proxy_endpoints()}
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))  # ETH_P_ALL
    raw.bind((INTERNET_IF, 0))

    def read():
        while True:
            frame, where = raw.recvfrom(65535)
            if where[2] == socket.PACKET_OUTGOING or frame[12:14] == b"\x08\x06":  # ARP is not counted
                continue
            if frame[12:14] != b"\x08\x00":
                line = f"ethertype 0x{frame[12:14].hex()}"
            else:
                ip = frame[14:]
                dst, proto, head = ipaddress.ip_address(ip[16:20]), ip[9], (ip[0] & 0x0F) * 4
                line = f"{ipaddress.ip_address(ip[12:16])} -> {dst} proto {proto}"
                if proto in (6, 17):
                    dport = int.from_bytes(ip[head + 2:head + 4], "big")
                    if proto == 6 and (dst, dport) in endpoints:
                        continue
                    line += f" {int.from_bytes(ip[head:head + 2], 'big')}->{dport}"
                    if proto == 17 and dport == 53:
                        line += " " + dns_question(ip[head + 8:])
            with open(folder / "leaks.log", "a") as f:
                f.write(line + "\n")

    threading.Thread(target=read, daemon=True).start()


def port_open(address, port):
    try:
        with socket.create_connection((address, port), timeout=1):
            return True
    except OSError:
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    folder = Path(args.dir)
    config = folder / "proxies.json"
    config.write_text(json.dumps(proxies_config()))
    log = open(folder / "proxies.log", "w")
    proxies = subprocess.Popen([args.engine, "run", "-c", str(config), "-D", str(folder), "--disable-color"],
                               stdout=log, stderr=log, preexec_fn=die_with_parent)

    def stop(*_):
        proxies.terminate()
        proxies.wait(10)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    sniff_leaks(folder)
    serve_web(folder)
    end = time.monotonic() + 20
    while not all(port_open(p[0], p[1]) for p in PROXIES):
        if proxies.poll() is not None or time.monotonic() > end:
            sys.exit("the proxies did not start: " + (folder / "proxies.log").read_text())
        time.sleep(0.1)
    (folder / "ready").touch()
    proxies.wait()
    sys.exit("the proxies ended: " + (folder / "proxies.log").read_text())


if __name__ == "__main__":
    main()
