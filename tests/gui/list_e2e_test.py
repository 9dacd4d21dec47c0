#!/usr/bin/env python3
"""The proxy list and Home inside the real kavrel with the real back end: a check against loopback proxies with its
results arriving row by row, the dead ones deleted, and a system-proxy connection with its exit IP and traffic.

Every outside address of the program points at a loopback stand-in (the test configuration). Run by CTest through
run-e2e (Xvfb, dbus-run-session); argv: KAVREL SCREENSHOT_FOLDER. Needs KAVREL_SING_BOX.
"""
import json
import os
import re
import sys
import threading
import unittest

from harness import (
    Driver, LoopbackEngine, LoopbackSocks, TemporaryHome, WebStandin, engine_inbound, free_port,
    get_through_http_proxy, install_beside_engine, private_env, wait_for)

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
SHOTS = sys.argv[2] if len(sys.argv) > 2 else "gui-pages"

GROUP = "Lô kiểm"
ALIVE = ["SOCKS sống", "SS sống"]
DEAD = ["HTTP chết", "SOCKS chết", "Trojan chết"]
# The stand-in listens on a loopback address of its own, which a connection sends through the proxy (the engine
# always sends 127.0.0.1 direct); the shadowsocks server leaves from another, so the stand-in tells what came
# through it.
STANDIN_HOST = "127.0.0.3"
THROUGH_SS = "127.0.0.2"
# What the checker's probes read through every live proxy (an ip-api reply), and the exit-IP lookups of Home
# without the connection and through it (ipinfo replies).
CHECKED = {"status": "success", "query": "203.0.113.7", "countryCode": "SG", "country": "Singapore",
           "city": "Singapore", "isp": "Mạng thử"}
REAL_IP = {"ip": "198.51.100.23", "country": "VN", "city": "Hà Nội", "org": "AS64500 Nhà mạng thật"}
EXIT_IP = {"ip": "203.0.113.50", "country": "JP", "city": "Tokyo", "org": "AS64501 Mạng qua proxy"}
BULK = 2 * 1024 * 1024  # bytes of one download through the connection

# Each row of the shown table page as the user reads it.
ROWS_JS = """
return [...document.querySelectorAll('.ptable tbody tr')].map(tr => {
  const td = tr.querySelectorAll('td');
  const flag = td[4].querySelector('img.flag');
  return {name: td[1].querySelector('.cell-name span').innerText.trim(), country: td[4].innerText.trim(),
          flag: flag ? flag.getAttribute('src') : null, exitIp: td[5].innerText.trim(),
          latency: td[6].innerText.trim(), latencyClass: td[6].querySelector('.lat')?.className ?? null,
          badge: td[7].querySelector('.badge').className.replace('badge ', ''), status: td[7].innerText.trim(),
          checkedAt: td[8].innerText.trim()};
});
"""

# Records the host's pushed events, and every status badge change of the table together with whether the check's
# end had been announced by then.
WATCH_CHECK_JS = """
window.__events = [];
window.__badges = [];
const deliver = window.__kavrelEvent;
window.__kavrelEvent = (name, payload) => { window.__events.push({name, payload}); deliver(name, payload); };
const ended = () => window.__events.some(e => e.name === 'check-done');
new MutationObserver(() => {
  for (const tr of document.querySelectorAll('.ptable tbody tr')) {
    const name = tr.querySelector('.cell-name span').innerText.trim();
    const status = tr.querySelectorAll('td')[7].innerText.trim();
    const last = window.__badges.filter(b => b.name === name).pop();
    if (!last || last.status !== status)
      window.__badges.push({name, status, progressShown: !!document.querySelector('.actions-bar .progress'),
                            afterDone: ended()});
  }
}).observe(document.querySelector('.page'), {subtree: true, childList: true, characterData: true});
"""


def json_route(target, body):
    return {"target": target, "headers": {"Content-Type": "application/json"}, "body": json.dumps(body)}


class ListAndHomeInKavrel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        # Cleanups run even when a later step of the setup fails, in the reverse order.
        cls.home = TemporaryHome(prefix="kavrel-list-")
        cls.addClassCleanup(cls.home.cleanup)
        folder = cls.home.name
        install = os.path.join(folder, "install")
        os.makedirs(install)
        cls.env = dict(private_env(folder), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        cls.socks = LoopbackSocks(folder)
        cls.addClassCleanup(cls.socks.close)
        cls.ss = LoopbackEngine(folder, {"type": "shadowsocks", "method": "aes-256-gcm", "password": "mat-khau"},
                                {"type": "direct", "inet4_bind_address": THROUGH_SS})
        cls.addClassCleanup(cls.ss.close)
        cls.standin = WebStandin(folder, "standin", host=STANDIN_HOST)
        cls.addClassCleanup(cls.standin.close)
        cls.bulk_file = os.path.join(folder, "bulk.bin")
        with open(cls.bulk_file, "wb") as f:
            f.write(b"kavrel " * (BULK // 7) + b"x" * (BULK % 7))
        cls.standin.set_routes([
            {"target": "/generate_204", "status": 204},
            json_route("/ip-api", CHECKED),
            dict(json_route("/exit-ipinfo", REAL_IP), peer="127.0.0.1"),
            dict(json_route("/exit-ipinfo", EXIT_IP), peer=THROUGH_SS),
            {"target": "/", "body_file": cls.bulk_file, "peer": THROUGH_SS},
        ])
        config = os.path.join(folder, "test-config.json")
        with open(config, "w") as f:
            json.dump({"latencyUrl": cls.standin.url("/generate_204"), "ipApiUrl": cls.standin.url("/ip-api"),
                       "ipinfoUrl": cls.standin.url("/ipinfo"), "ipifyUrl": cls.standin.url("/ipify"),
                       "exitIpinfoUrl": cls.standin.url("/exit-ipinfo"),
                       "exitIpApiUrl": cls.standin.url("/exit-ip-api"), "ipv6EchoUrl": cls.standin.url("/ipv6"),
                       "updateUrl": cls.standin.url("/update")}, f)
        cls.driver = Driver(cls.env, install_beside_engine(KAVREL, install), ["--test-config", config])
        cls.addClassCleanup(cls.driver.quit)
        cls.driver.wait_js("document.querySelector('.app .page')")
        cls.driver.watch_errors()

    def tearDown(self):
        self.assertEqual(self.driver.errors(), [])

    def shot(self, name):
        self.driver.screenshot(os.path.join(SHOTS, f"{name}.png"))

    def rows(self):
        return {r["name"]: r for r in self.driver.invoke("list_proxies", {"filter": {}})["ok"]}

    def shown_rows(self):
        return {r["name"]: r for r in self.driver.run(ROWS_JS)}

    def test_1_import(self):
        d = self.driver
        self.driver.go("import")
        closed = [free_port() for _ in DEAD]
        d.fill("#imp-text", "\n".join([
            f"socks5://127.0.0.1:{self.socks.port}#SOCKS sống",
            f"ss://YWVzLTI1Ni1nY206bWF0LWtoYXU@127.0.0.1:{self.ss.port}#SS sống",
            f"http://127.0.0.1:{closed[0]}#HTTP chết",
            f"socks5://127.0.0.1:{closed[1]}#SOCKS chết",
            f"trojan://mk-trojan@127.0.0.1:{closed[2]}?sni=localhost#Trojan chết",
        ]))
        d.fill("#imp-group", GROUP)
        d.click("button", "Nhập")
        d.toast("Đã thêm 5 proxy.")
        d.click(".import-result button", "Xem danh sách proxy")
        d.wait_js("location.hash === '#/proxies' && document.querySelectorAll('.ptable tbody tr').length === 5")
        shown = self.shown_rows()
        self.assertEqual(sorted(shown), sorted(ALIVE + DEAD))
        self.assertEqual({(r["status"], r["latency"], r["exitIp"], r["checkedAt"]) for r in shown.values()},
                         {("Chưa kiểm", "–", "–", "–")})

    def test_2_check_all(self):
        d = self.driver
        self.driver.go("proxies")
        d.wait_js("document.querySelectorAll('.ptable tbody tr').length === 5")
        d.run(WATCH_CHECK_JS)
        d.click(".actions-bar button", "Kiểm tra tất cả")
        d.wait_js("window.__events.some(e => e.name === 'check-done')", seconds=60)
        d.wait_js("!document.querySelector('.actions-bar .progress')"
                  " && [...document.querySelectorAll('.ptable .badge')].every(b => !b.matches('.badge--none'))")
        self.shot("kavrel-list-checked")

        events = d.run("return window.__events.filter(e => e.name.startsWith('check-'))")
        ids = {r["id"]: name for name, r in self.rows().items()}
        items = {ids[e["payload"]["item"]["id"]]: e["payload"]["item"] for e in events
                 if e["name"] == "check-progress" and e["payload"]["item"]}
        self.assertEqual({n: i["alive"] for n, i in items.items()}, {n: n in ALIVE for n in ALIVE + DEAD})
        self.assertEqual(events[-1], {"name": "check-done", "payload": {"total": 5, "cancelled": False}})
        # The progress events patched the rows while the check still ran, before the reload at its end.
        badges = d.run("return window.__badges")
        early = [b for b in badges if b["status"] != "Chưa kiểm" and not b["afterDone"]]
        self.assertTrue(any(b["progressShown"] for b in early), badges)

        shown = self.shown_rows()
        for name in ALIVE:
            row = shown[name]
            self.assertEqual((row["status"], row["badge"], row["exitIp"], row["country"], row["flag"]),
                             ("Sống", "badge--ok", "203.0.113.7", "SG", "/flags/sg.svg"), name)
            self.assertRegex(row["latency"], r"^\d+ ms", name)
            self.assertEqual(row["latencyClass"], "lat lat--good", name)
            self.assertNotEqual(row["checkedAt"], "–", name)
        for name in DEAD:
            row = shown[name]
            self.assertEqual((row["status"], row["badge"], row["exitIp"], row["latency"], row["country"]),
                             ("Chết", "badge--bad", "–", "–", "–"), name)
            self.assertNotEqual(row["checkedAt"], "–", name)
        # Each live proxy carried its probes: the shadowsocks one through the checker's engine.
        self.assertEqual(set(self.standin.peers("/ip-api")), {"127.0.0.1", THROUGH_SS})
        # What the page shows is what the back end stored.
        for name, row in self.rows().items():
            self.assertEqual(row["alive"], name in ALIVE, name)
            self.assertEqual(row["exitIp"], "203.0.113.7" if name in ALIVE else None, name)

    def test_3_delete_dead(self):
        d = self.driver
        self.driver.go("proxies")
        d.click(".actions-bar button", "Xoá proxy chết")
        d.wait_js("document.querySelector('dialog[open]')?.innerText.includes('Xoá 3 proxy chết?')")
        self.shot("kavrel-list-dead")
        d.click("dialog[open] button", "Xoá 3 proxy")
        d.toast("Đã xoá 3 proxy.")
        d.wait_js("!document.querySelector('dialog[open]')"
                  " && document.querySelectorAll('.ptable tbody tr').length === 2")
        self.assertEqual(sorted(self.shown_rows()), sorted(ALIVE))
        self.assertEqual(sorted(self.rows()), sorted(ALIVE))
        d.click(".actions-bar button", "Xoá proxy chết")
        d.toast("Không có proxy chết (hãy kiểm tra trước).")

    def ip_card(self):
        return self.driver.run(
            "const card = document.querySelector('.stat--ip');"
            "const flag = card.querySelector('img.flag');"
            "return {ip: card.querySelector('.stat__ip')?.innerText.trim() ?? null,"
            " stale: !!card.querySelector('.is-stale'), flag: flag ? flag.getAttribute('src') : null,"
            " place: card.querySelector('.stat__sub')?.innerText.trim() ?? null};")

    def traffic_cards(self):
        """The speed and data-used figures of Home."""
        return self.driver.run(
            "const [speed, used] = [...document.querySelectorAll('.stats .stat')].slice(2);"
            "const figure = e => [...e.childNodes].filter(n => n.nodeType === 3).map(n => n.textContent).join('')"
            ".trim();"
            "return {down: figure(speed.querySelector('.stat__down')), up: figure(speed.querySelector('.stat__up')),"
            " used: used.querySelector('.stat__value').innerText.trim(),"
            " usedSub: used.querySelector('.stat__sub').innerText.trim()};")

    def test_4_connect_from_home(self):
        d = self.driver
        # Local addresses go through the proxy too, so the stand-in is reached through the connection.
        self.driver.go("settings")
        d.click("#set-lan")
        d.toast("Đã lưu cài đặt.")
        self.assertFalse(d.invoke("get_settings")["ok"]["bypassLan"])
        self.driver.go("")
        d.click(".banner--warn button", "Chuyển sang Proxy hệ thống")
        d.toast("Đã chuyển sang chế độ Proxy hệ thống.")
        # Disconnected, Home shows the machine's own address.
        d.wait_js("document.querySelector('.stat--ip .stat__ip')?.innerText.includes('198.51.100.23')")
        self.assertEqual(self.traffic_cards(),
                         {"down": "–", "up": "–", "used": "–", "usedSub": "Tính từ lúc kết nối"})

        ss_id = self.rows()["SS sống"]["id"]
        d.pick_proxy("SS s", ss_id, by="click")
        d.click(".power")
        d.wait_js("document.querySelector('.hero--connected')", seconds=30)
        self.assertIn(f"127.0.0.1:{self.ss.port}", d.text(".hero__sel"))
        status = d.invoke("get_status")["ok"]
        self.assertEqual((status["state"], status["mode"], status["proxyId"]), ("connected", "systemProxy", ss_id))

        # The exit IP of the connection, looked up through it, with its flag and place.
        d.wait_js("document.querySelector('.stat--ip .stat__ip')?.innerText.includes('203.0.113.50')"
                  " && !document.querySelector('.stat--ip .is-stale')")
        self.assertEqual(self.ip_card(), {"ip": "203.0.113.50", "stale": False, "flag": "/flags/jp.svg",
                                          "place": "Tokyo, Nhật Bản (JP) · Mạng qua proxy"})

        # Traffic through the engine's inbound shows in the speed and data-used figures.
        self.assertTrue(wait_for(lambda: self.traffic_cards()["used"] != "–"), "the first traffic answer")
        before = d.invoke("get_traffic")["ok"]
        mixed = engine_inbound(self.home.name)
        stop = threading.Event()
        downloads = []

        def download():
            while not stop.is_set():
                downloads.append(get_through_http_proxy(mixed, self.standin.port, STANDIN_HOST))

        worker = threading.Thread(target=download)
        worker.start()
        try:
            moving = wait_for(lambda: re.fullmatch(r"[1-9][\d,.]* [MG]B/s", self.traffic_cards()["down"]), 30)
            self.assertTrue(moving, self.traffic_cards())
            used = wait_for(lambda: re.fullmatch(r"[\d,.]+ [MG]B", self.traffic_cards()["used"]), 30)
            self.assertTrue(used, self.traffic_cards())
            self.shot("kavrel-home-traffic")
        finally:
            stop.set()
            worker.join()
        self.assertTrue(downloads)
        self.assertEqual(len(downloads[0] or ""), BULK, "a whole download through the connection")
        after = d.invoke("get_traffic")["ok"]
        self.assertGreaterEqual(after["downTotal"] - before["downTotal"], BULK)
        cards = self.traffic_cards()
        self.assertRegex(cards["usedSub"], r"^Xuống [\d,.]+ [MG]B · lên [\d,.]+ (B|KB)$")

        d.click(".power")
        d.wait_js("document.querySelector('.hero--disconnected')", seconds=30)
        d.toast("Đã ngắt kết nối")
        self.assertEqual(self.traffic_cards()["used"], "–")
        # The machine's own address again, looked up without the connection.
        d.wait_js("document.querySelector('.stat--ip .stat__ip')?.innerText.includes('198.51.100.23')"
                  " && !document.querySelector('.stat--ip .is-stale')")
        self.assertEqual(self.ip_card()["flag"], "/flags/vn.svg")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
