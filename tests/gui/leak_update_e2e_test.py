#!/usr/bin/env python3
"""The leak test and the update check inside the real kavrel with the real back end, driven through the pages.

The exit-IP lookups, the IPv6 echo and the checker's probes are answered by a loopback stand-in over HTTP; the
update feed by another over HTTPS with a test CA, its package signed with a throwaway key made at start.
Run by CTest through run-e2e; argv: KAVREL SCREENSHOT_FOLDER FULL_TAG (the label that begins a signed message of
a full installer). Needs KAVREL_SING_BOX.
"""
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import unittest


from harness import (
    Driver, LoopbackSocks, TemporaryHome, WebStandin, install_beside_engine, make_test_ca, private_env, wait_for)

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
SHOTS = sys.argv[2] if len(sys.argv) > 2 else "gui-pages"
FULL_TAG = sys.argv[3] if len(sys.argv) > 3 else "kavrel-update-full-v1|"

EXIT_IP = "198.51.100.23"  # what the proxy's provider is seen as
IPV6 = "2001:db8::7"  # what the IPv6 echo answers
FEED = "/?r=cap-nhat&ung-dung=kavrel"
PACKAGE_SIZE = 3 * 1024 * 1024  # shown as 3 MB
# Markup in the notes must arrive as text; the blank runs and trailing blanks are tidied by the dialog.
NOTES = "\r\n\r\nSửa lỗi <b>đậm</b>\r\n\r\n\r\n<img src=x onerror=\"window.__pwned = 1\">Dòng hai  \r\n"
NOTE_LINES = ["Sửa lỗi <b>đậm</b>", "", "<img src=x onerror=\"window.__pwned = 1\">Dòng hai"]


def lookup_routes():
    """The exit-IP services, the IPv6 echo and the checker's probes, as the proxy's provider is seen."""
    return [
        {"target": "/ipinfo", "body": json.dumps({"ip": EXIT_IP, "country": "VN", "city": "Hà Nội",
                                                  "org": "AS64500 Nhà mạng thử"})},
        {"target": "/ip-api", "body": json.dumps({"status": "success", "query": EXIT_IP, "country": "Việt Nam",
                                                  "countryCode": "VN", "city": "Hà Nội",
                                                  "isp": "Nhà mạng thử"})},
        {"target": "/ipify", "body": json.dumps({"ip": EXIT_IP})},
        {"target": "/generate_204", "status": 204},
        {"target": "/v6", "body": IPV6},
    ]


class Feed:
    """The update feed's answers, the package signed with a key of its own made now."""

    def __init__(self, folder):
        self.folder = folder
        self.key = os.path.join(folder, "feed-key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", self.key], check=True,
                       capture_output=True)
        der = subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-outform", "DER"], check=True,
                             capture_output=True).stdout
        self.public = base64.b64encode(der[-32:]).decode()  # the raw key ends the DER form

    def sign(self, message):
        signed = os.path.join(self.folder, "signed.txt")
        with open(signed, "wb") as f:
            f.write(message)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", self.key, "-in", signed],
                              check=True, capture_output=True).stdout

    def routes(self, port, version, notes):
        package = os.path.join(self.folder, f"kavrel-{version}.bin")
        with open(package, "wb") as f:
            f.write(version.encode().ljust(PACKAGE_SIZE, b"k"))
        with open(package, "rb") as f:
            sha256 = hashlib.sha256(f.read()).hexdigest()
        signature = self.sign(f"{FULL_TAG}kavrel|{version}|{sha256}".encode())
        download = f"/?r=tai-cong-khai&ung-dung=kavrel&so={version}"
        manifest = {"ungDung": "kavrel", "phienBan": version, "ghiChu": notes,
                    "tep": {"url": f"https://127.0.0.1:{port}{download}", "coByte": PACKAGE_SIZE, "sha256": sha256,
                            "chuKy": base64.b64encode(signature).decode()}}
        return [{"target": FEED, "body": json.dumps(manifest, ensure_ascii=False)},
                {"target": download, "body_file": package}]


class LeakTestAndUpdateInKavrel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        cls.home = TemporaryHome(prefix="kavrel-leak-update-")
        home = cls.home.name
        install = os.path.join(home, "install")
        os.makedirs(install)
        cls.env = dict(private_env(home), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        ca, cert, key = make_test_ca(home)
        cls.feed = Feed(home)
        cls.lookups = WebStandin(home, "lookups", lookup_routes())
        cls.feed_server = WebStandin(home, "feed", tls=(cert, key))
        cls.socks = LoopbackSocks(home)
        lookup = f"http://127.0.0.1:{cls.lookups.port}"
        config = {"updateUrl": f"https://127.0.0.1:{cls.feed_server.port}{FEED}", "updateKey": cls.feed.public,
                  "caBundle": ca, "exitIpinfoUrl": f"{lookup}/ipinfo", "exitIpApiUrl": f"{lookup}/ip-api",
                  "ipv6EchoUrl": f"{lookup}/v6", "latencyUrl": f"{lookup}/generate_204",
                  "ipApiUrl": f"{lookup}/ip-api", "ipinfoUrl": f"{lookup}/ipinfo", "ipifyUrl": f"{lookup}/ipify"}
        config_file = os.path.join(home, "test-config.json")
        with open(config_file, "w") as f:
            json.dump(config, f)
        cls.driver = Driver(cls.env, install_beside_engine(KAVREL, install), args=["--test-config", config_file])
        d = cls.driver
        d.wait_js("document.querySelector('.app .page')")
        d.watch_errors()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.socks.close()
        cls.feed_server.close()
        cls.lookups.close()
        cls.home.cleanup()

    def tearDown(self):
        self.assertEqual(self.driver.errors(), [])

    def shot(self, name):
        self.driver.screenshot(os.path.join(SHOTS, f"{name}.png"))

    def leak_items(self):
        """[verdict, text] of each item, in order."""
        return self.driver.run("return [...document.querySelectorAll('.leak-list .leak-item')].map(e =>"
                               " [e.className.split('leak-item--')[1],"
                               " e.querySelector('.leak-item__text').innerText]);")

    def run_leak_test(self, label="Chạy kiểm tra", ip_text=""):
        """Presses the run button and waits for a report whose IP item says ip_text."""
        d = self.driver
        d.click(".leak-run button", label)
        d.wait_js("!document.querySelector('.leak-run button').disabled && !document.querySelector('.is-stale')"
                  " && document.querySelector('.leak-item__text')?.innerText.includes(arguments[0])", ip_text,
                  seconds=40)

    def test_1_leak_test_through_a_loopback_proxy(self):
        d = self.driver
        self.driver.go("import")
        d.fill("#imp-text", f"socks5://127.0.0.1:{self.socks.port}#Loopback SOCKS")
        d.click("button", "Nhập")
        d.toast("Đã thêm 1 proxy.")
        # The stand-ins live on loopback, which the bypass list and the local-network bypass send around the proxy.
        self.driver.go("rules")
        d.wait_js("document.querySelector('#rules-bypass-text')?.value.includes('127.0.0.1')")
        kept = [line for line in d.run("return document.querySelector('#rules-bypass-text').value").split("\n")
                if line != "127.0.0.1"]
        d.fill("#rules-bypass-text", "\n".join(kept))
        d.click("button", "Lưu danh sách bỏ qua")
        d.toast("Đã lưu danh sách bỏ qua.")
        self.driver.go("settings")
        d.click("#set-lan")
        self.assertTrue(wait_for(lambda: d.invoke("get_settings")["ok"]["bypassLan"] is False))
        self.driver.go("")
        # Without the service whole-machine mode cannot run; Home offers system-proxy mode instead.
        d.click(".banner--warn button", "Chuyển sang Proxy hệ thống")
        d.toast("Đã chuyển sang chế độ Proxy hệ thống.")
        [row] = d.invoke("list_proxies", {"filter": {}})["ok"]
        d.pick_proxy("Loopback", row["id"])
        d.click(".power")
        d.wait_js("document.querySelector('.hero--connected')", seconds=30)

        self.driver.go("leak")
        d.wait_js("!document.querySelector('.banner--info')")
        d.wait_js("document.querySelector('.state')?.innerText.includes('Chưa có kết quả')")
        self.run_leak_test()
        # The proxy was never checked, so its exit IP is not known yet.
        self.assertEqual(self.leak_items(), [
            ["unknown",
             f"IP ra hiện tại: {EXIT_IP}. Chưa biết IP của proxy để so (hãy kiểm tra proxy trong Danh sách)."],
            ["warn", f"Máy vẫn ra Internet bằng IPv6 thật ({IPV6}). Một số trang web sẽ thấy địa chỉ này."],
            ["warn", "Tên miền đang tra qua mạng thật: nhà mạng vẫn thấy bạn vào trang nào."],
        ])
        self.assertEqual(d.text(".leak-summary").strip(), "Có 2 mục cần chú ý")
        notes = d.run("return [...document.querySelectorAll('.leak-notes li')].map(e => e.innerText);")
        self.assertEqual(notes[0], "Chưa biết IP ra của proxy (hãy bấm kiểm tra proxy) nên chưa so được.")
        self.assertTrue(notes[2].startswith("Chế độ proxy hệ thống chỉ bảo vệ app theo proxy hệ thống"), notes)
        self.assertEqual(len(notes), 4, notes)
        self.shot("kavrel-leak-unchecked")

        # A check through the list records the proxy's exit IP; the next run finds the two equal.
        self.driver.go("proxies")
        d.click("button", "Kiểm tra tất cả")
        self.assertTrue(wait_for(lambda: d.invoke("list_proxies", {"filter": {}})["ok"][0]["exitIp"] == EXIT_IP, 60))
        self.driver.go("leak")
        self.run_leak_test()
        self.assertEqual(self.leak_items()[0], ["ok", f"Trang web thấy IP {EXIT_IP}, đúng là IP của proxy."])
        self.assertIn("IP ra khớp IP của proxy.", d.text(".leak-notes"))
        self.shot("kavrel-leak-connected")

        # The lookup goes through the connection: with the proxy gone it fails, and says so first.
        self.socks.close()
        self.run_leak_test("Kiểm tra lại", "không rõ")
        self.assertEqual(self.leak_items()[0][0], "unknown")
        self.assertIn("IP ra hiện tại: không rõ.", self.leak_items()[0][1])
        notes = d.run("return [...document.querySelectorAll('.leak-notes li')].map(e => e.innerText);")
        self.assertTrue(notes[0].startswith("Không tra được IP ra: "), notes)
        self.assertFalse(any(n.startswith("IP ra khác") for n in notes), "no mismatch claimed without an IP")

        self.driver.go("")
        d.click(".power")
        d.wait_js("document.querySelector('.hero--disconnected')", seconds=30)
        self.driver.go("leak")
        d.wait_js("document.querySelector('.banner--info')?.innerText.includes('Bạn chưa kết nối proxy.')")

    def check_now(self):
        d = self.driver
        self.driver.go("about")
        d.click(".upd-section__row button", "Kiểm tra cập nhật")
        d.wait_js("!document.querySelector('.upd-section__result.is-stale')"
                  " && !document.querySelector('.upd-section__row button').disabled", seconds=30)

    def current_version(self):
        self.driver.go("about")
        text = self.driver.text(".upd-section__row")
        return re.search(r"Bản đang dùng: (\d+\.\d+\.\d+)", text).group(1)

    def test_2_nothing_newer(self):
        d = self.driver
        version = self.current_version()
        # The check at start met a feed with no release yet and failed silently.
        with open(os.path.join(self.home.name, "feed.log")) as f:
            self.assertIn(FEED, [json.loads(line)["target"] for line in f])
        self.assertEqual(d.text(".upd-section__result").strip(), "")
        self.assertIn("Chưa kiểm tra trong lần mở app này.", d.text(".upd-section"))
        self.assertEqual(d.count(".update-bar"), 0)
        self.feed_server.set_routes(self.feed.routes(self.feed_server.port, version, "Bản hiện tại"))
        self.check_now()
        d.wait_js("document.querySelector('.upd-section__result')?.innerText.trim() === 'Bạn đang dùng bản mới nhất.'")
        self.assertEqual(d.count(".update-bar"), 0)
        self.assertEqual(d.count("dialog[open]"), 0)
        self.assertIn("Kiểm tra lần cuối:", d.text(".upd-section"))
        self.shot("kavrel-update-none")

    def test_3_a_newer_version(self):
        d = self.driver
        major, minor, _ = self.current_version().split(".")
        newer = f"{major}.{int(minor) + 1}.0"
        self.feed_server.set_routes(self.feed.routes(self.feed_server.port, newer, NOTES))
        self.check_now()
        # A manual check that finds a version opens the dialog at once and the bar announces it.
        d.wait_js("document.querySelector('dialog[open]')?.innerText.includes('Cập nhật ZEVRIN Kavrel')")
        d.wait_js("document.querySelector('.update-bar')?.innerText.includes(arguments[0])", f"Có bản mới {newer}")
        facts = d.text("dialog[open] .upd-facts")
        self.assertIn(newer, facts)
        self.assertIn("3 MB", facts)
        d.click("dialog[open] button", "Để sau")
        d.wait_js("!document.querySelector('dialog[open]')")
        self.assertIn(f"Bản {newer} đã sẵn sàng để tải và cài.", d.text(".upd-section__result"))

        d.click(".update-bar button", "Xem và cập nhật")
        d.wait_js("document.querySelector('dialog[open] .upd-notes')")
        lines = d.run("return [...document.querySelector('dialog[open] .upd-notes').children]"
                      ".map(e => e.tagName === 'P' ? e.textContent : '');")
        self.assertEqual(lines, NOTE_LINES)
        self.assertEqual(d.count("dialog[open] .upd-notes b, dialog[open] .upd-notes img"), 0, "notes are text")
        self.assertIsNone(d.run("return window.__pwned === undefined ? null : true"))
        self.shot("kavrel-update-dialog")
        d.click("dialog[open] button", "Để sau")
        d.wait_js("!document.querySelector('dialog[open]')")
        self.shot("kavrel-update-bar")

    def test_4_feed_unreachable(self):
        d = self.driver
        self.feed_server.close()
        self.check_now()
        d.wait_js("document.querySelector('.upd-section__result .banner--error')")
        banner = d.text(".upd-section__result .banner--error")
        self.assertIn("Không kiểm tra được bản mới", banner)
        self.assertIn("Không hỏi được máy chủ cập nhật", banner)
        # A failed check keeps the version already known, and its bar.
        self.assertEqual(d.count(".update-bar"), 1)
        self.shot("kavrel-update-error")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
