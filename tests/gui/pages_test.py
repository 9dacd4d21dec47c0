#!/usr/bin/env python3
"""The front end's pages inside the real kavrel with the real back end, driven by WebKitWebDriver.

Run by CTest through run-e2e (Xvfb, dbus-run-session); argv: KAVREL SCREENSHOT_FOLDER. Needs KAVREL_SING_BOX.
"""
import os
import sys
import unittest

from harness import (
    Driver, LoopbackSocks, PeerServer, TemporaryHome, engine_inbound, get_through_http_proxy, install_beside_engine,
    offline_config, private_env, wait_for)

KAVREL = sys.argv[1] if len(sys.argv) > 1 else "kavrel"
SHOTS = sys.argv[2] if len(sys.argv) > 2 else "gui-pages"

ROUTES = ["", "proxies", "import", "rules", "leak", "settings", "about"]
TITLES_VI = ["Trang chính", "Danh sách proxy", "Nhập proxy", "Quy tắc", "Kiểm tra rò rỉ", "Cài đặt", "Giới thiệu"]
GROUP = "Lô thử"


class PagesInKavrel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        cls.home = TemporaryHome(prefix="kavrel-pages-")
        install = os.path.join(cls.home.name, "install")
        os.makedirs(install)
        # Vietnamese whatever the machine's language; the system proxy lands in memory, not in the machine's settings.
        cls.env = dict(private_env(cls.home.name), LANGUAGE="vi", GSETTINGS_BACKEND="memory")
        cls.socks = LoopbackSocks(cls.home.name)
        cls.peer = PeerServer()
        cls.driver = Driver(cls.env, install_beside_engine(KAVREL, install), offline_config(cls.home.name))
        d = cls.driver
        d.wait_js("document.querySelector('.app .page')")
        d.watch_errors()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.peer.close()
        cls.socks.close()
        cls.home.cleanup()

    def shot(self, name):
        self.driver.screenshot(os.path.join(SHOTS, f"{name}.png"))

    def tearDown(self):
        self.assertEqual(self.driver.errors(), [])

    def rows(self):
        return self.driver.invoke("list_proxies", {"filter": {}})["ok"]

    def test_1_every_route_opens(self):
        d = self.driver
        for route, title in zip(ROUTES, TITLES_VI):
            self.driver.go(route)
            d.wait_js("document.querySelector('.topbar__title')?.innerText === arguments[0]", title)
            self.assertEqual(d.run("return document.title"), f"{title} · ZEVRIN Kavrel")
            self.shot(f"kavrel-{route or 'home'}")

    def test_2_theme_switch_is_kept(self):
        d = self.driver
        self.driver.go("")
        d.click(".quick__btn")
        d.click(".quick__theme-item input[value=dark]")
        d.wait_js("document.documentElement.dataset.theme === 'dark'")
        self.assertEqual(d.run("return getComputedStyle(document.body).backgroundColor"), "rgb(19, 17, 25)")
        self.assertTrue(wait_for(lambda: d.invoke("get_settings")["ok"]["theme"] == "dark"), "saved by the back end")
        self.shot("kavrel-theme-dark")
        d.click(".quick__theme-item input[value=light]")
        d.wait_js("document.documentElement.dataset.theme === 'light'")
        self.assertTrue(wait_for(lambda: d.invoke("get_settings")["ok"]["theme"] == "light"))
        self.reload()
        self.assertEqual(d.run("return document.documentElement.dataset.theme"), "light")

    def test_3_language_to_arabic_and_back(self):
        d = self.driver
        self.driver.go("proxies")
        if not d.count(".quick__panel"):
            d.click(".quick__btn")
        d.select("#quick-language", "ar")
        d.wait_js("document.documentElement.dir === 'rtl' && document.documentElement.lang === 'ar'")
        d.wait_js("document.querySelector('.topbar__title')?.innerText === 'قائمة البروكسي'")
        self.assertGreater(d.run("return document.querySelector('.nav').getBoundingClientRect().x"), 600,
                           "the navigation sits at the right")
        self.shot("kavrel-language-ar")
        d.select("#quick-language", "vi")
        d.wait_js("document.documentElement.dir === 'ltr' && document.documentElement.lang === 'vi'")
        d.wait_js("document.title === 'Danh sách proxy · ZEVRIN Kavrel'")
        self.assertEqual(d.invoke("get_settings")["ok"]["language"], "vi")

    def reload(self):
        d = self.driver
        d.run("location.reload();")
        d.wait_js("!window.__errors && document.querySelector('.app .page, .lock-card')")
        d.watch_errors()

    def test_4_lock_flows(self):
        d = self.driver
        self.assertIn("ok", d.invoke("set_lock_password", {"password": "7305"}))
        self.addCleanup(lambda: d.invoke("unlock", {"password": "7305"}) and d.invoke("remove_lock", {"current": "7305"}))
        self.assertIn("ok", d.invoke("lock_now"))
        self.reload()
        d.wait_js("document.querySelector('.lock-card__title')")
        self.assertEqual(d.count(".app"), 0, "nothing of the app while locked")
        self.assertEqual(d.invoke("list_proxies", {"filter": {}}), {"err": "App đang khoá"})
        self.shot("kavrel-lock")
        d.fill("#lock-password", "sai-roi")
        d.click(".lock-card__form button[type=submit]")
        # The password check is deliberately slow work.
        d.wait_js("document.querySelector('.lock-card')?.innerText.includes('Sai mật khẩu.')", seconds=60)
        self.assertEqual(d.run("return document.querySelector('#lock-password').value"), "")
        self.shot("kavrel-lock-wrong")
        d.fill("#lock-password", "7305")
        d.click(".lock-card__form button[type=submit]")
        d.wait_js("document.querySelector('.app .topbar__title')", seconds=60)

    def test_5_import_mixed_links(self):
        d = self.driver
        self.driver.go("import")
        text = "\n".join([
            f"socks5://127.0.0.1:{self.socks.port}#Loopback SOCKS",
            "http://khach:mk@127.0.0.1:20002",
            "127.0.0.1:20003:u:p",
            "vless://8c1f8b76-8f1b-4c4e-9f5e-1c2d3e4f5a6b@127.0.0.1:20004?security=tls&sni=localhost#VLESS thử",
            "ss://YWVzLTI1Ni1nY206bWF0LWtoYXU@127.0.0.1:20005#SS thử",
            "trojan://mk-trojan@127.0.0.1:20006?sni=localhost#Trojan thử",
            "<img src=x onerror=alert(1)>",
        ])
        d.fill("#imp-text", text)
        d.fill("#imp-group", GROUP)
        d.click("button", "Nhập")
        d.wait_js("document.querySelector('.import-result')")
        d.toast("Đã thêm 6 proxy.")
        self.assertEqual(d.count(".err-table tbody tr"), 1)
        self.assertEqual(d.count(".err-table img"), 0, "line text shown as text")
        self.shot("kavrel-import-report")
        d.click(".import-result button", "Xem danh sách proxy")
        d.wait_js("location.hash === '#/proxies' && document.querySelectorAll('.ptable tbody tr').length === 6")
        names = d.run("return [...document.querySelectorAll('.ptable tbody .cell-name')].map(e => e.innerText)")
        self.assertEqual(sorted(n.strip() for n in names),
                         sorted(["Loopback SOCKS", "http 127.0.0.1:20002", "socks5 127.0.0.1:20003", "VLESS thử",
                                 "SS thử", "Trojan thử"]))
        self.assertEqual({r["group"] for r in self.rows()}, {GROUP})
        self.shot("kavrel-list")

    def test_6_edit_one(self):
        d = self.driver
        self.driver.go("proxies")
        d.click("button", "Sửa SS thử")
        d.wait_js("document.activeElement?.id === 'pf-name'")
        self.assertEqual(d.run("return document.querySelector('#pf-name').value"), "SS thử")
        d.fill("#pf-note", "Ghi chú mới")
        d.click("dialog[open] button", "Lưu")
        d.toast("Đã lưu thay đổi.")
        d.wait_js("[...document.querySelectorAll('.cell-note')].some(e => e.innerText.includes('Ghi chú mới'))")
        self.assertEqual([r["note"] for r in self.rows() if r["name"] == "SS thử"], ["Ghi chú mới"])

    def test_7_bulk_edit_a_group(self):
        d = self.driver
        self.driver.go("proxies")
        d.fill("#px-search", "127.0.0.1:2000")
        d.wait_js("document.querySelectorAll('.ptable tbody tr').length === 2")
        d.click(".ptable thead input")
        d.click("button", "Sửa đã chọn")
        d.wait_js("document.querySelector('dialog[open]')?.innerText.includes('Sửa 2 proxy đã chọn')")
        d.click("dialog[open] input[type=checkbox]#bulk-groupOn")
        d.fill("#bulk-group", "Nhóm mới")
        d.click("dialog[open] button", "Áp dụng")
        d.toast("Đã sửa 2 proxy.")
        groups = {r["name"]: r["group"] for r in self.rows()}
        self.assertEqual(groups["http 127.0.0.1:20002"], "Nhóm mới")
        self.assertEqual(groups["socks5 127.0.0.1:20003"], "Nhóm mới")
        self.assertEqual(groups["VLESS thử"], GROUP)
        d.fill("#px-search", "")
        self.assertTrue(wait_for(lambda: "Nhóm mới (2)" in d.group_entries()), "the new group offered")
        # The cleared search takes effect after a typing pause and empties the selection: the next test must not
        # tick rows before it did (on a busy machine the pause ran past the next tick).
        d.wait_js("document.querySelectorAll('.ptable tbody tr').length === 6")

    def test_8_delete(self):
        d = self.driver
        self.driver.go("proxies")
        d.choose_group("Nhóm mới")
        d.wait_js("document.querySelectorAll('.ptable tbody tr').length === 2")
        d.click(".ptable thead input")
        d.click("button", "Xoá đã chọn")
        d.wait_js("document.querySelector('dialog[open]')?.innerText.includes('Xoá 2 proxy?')")
        self.shot("kavrel-delete")
        d.click("dialog[open] button", "Xoá 2 proxy")
        d.toast("Đã xoá 2 proxy.")
        d.choose_group("")
        d.wait_js("document.querySelectorAll('.ptable tbody tr').length === 4")
        self.assertEqual(len(self.rows()), 4)

    def test_9_connect_from_home(self):
        d = self.driver
        self.driver.go("")
        # Without the service whole-machine mode cannot run: Connect fails and says why.
        d.wait_js("document.querySelector('.power') && !document.querySelector('.power').disabled")
        d.click(".power")
        d.wait_js("document.querySelector('.hero--error')", seconds=30)
        self.assertIn("dịch vụ nền", d.text(".hero__hint").lower())
        self.shot("kavrel-home-no-service")
        # Home offers system-proxy mode instead; the failure of the other mode goes with it.
        d.click(".banner--warn button", "Chuyển sang Proxy hệ thống")
        d.toast("Đã chuyển sang chế độ Proxy hệ thống.")
        self.assertEqual(d.invoke("get_settings")["ok"]["mode"], "systemProxy")
        d.wait_js("document.querySelector('.hero--disconnected')", seconds=10)
        self.assertIn("Kết nối", d.text(".power"))
        self.assertEqual(d.text(".hero__hint"), "Máy đang dùng IP thật.")
        status = d.invoke("get_status")["ok"]
        self.assertEqual((status["state"], status["mode"], status["error"]), ("disconnected", None, None))
        # A real click opens the picker at the chosen proxy with the focus kept on it; Escape changes nothing.
        chosen = d.run("return document.querySelector('#home-proxy').value")
        d.pointer_click("#home-proxy")
        d.wait_js("document.querySelector('#home-proxy').getAttribute('aria-expanded') === 'true'"
                  " && document.activeElement.id === 'home-proxy'")
        # The button points at the entry a frame after drawing it.
        d.wait_js("document.querySelector('#home-proxy-list .is-active')?.id === arguments[0]"
                  " && document.querySelector('#home-proxy').getAttribute('aria-activedescendant') === arguments[0]",
                  f"home-proxy-opt-{chosen}")
        self.shot("kavrel-home-picker")
        d.keys("Down", "Escape")
        d.wait_js("!document.querySelector('#home-proxy-list')")
        self.assertEqual(d.run("return document.querySelector('#home-proxy').value"), chosen)
        socks_id = next(r["id"] for r in self.rows() if r["name"] == "Loopback SOCKS")
        d.pick_proxy("loopback", socks_id)
        d.click(".power")
        d.wait_js("document.querySelector('.hero--connected')", seconds=30)
        self.assertIn("Ngắt kết nối", d.text(".power"))
        self.assertIn(f"127.0.0.1:{self.socks.port}", d.text(".hero__sel"))
        status = d.invoke("get_status")["ok"]
        self.assertEqual((status["state"], status["mode"], status["proxyId"]), ("connected", "systemProxy", socks_id))
        # The engine's own inbound carries traffic through the loopback server.
        mixed = engine_inbound(self.home.name)
        self.assertEqual(get_through_http_proxy(mixed, self.peer.port), "peer=127.0.0.1")
        self.shot("kavrel-home-connected")
        d.click(".power")
        d.wait_js("document.querySelector('.hero--disconnected')", seconds=30)
        d.toast("Đã ngắt kết nối")
        self.assertIsNone(get_through_http_proxy(mixed, self.peer.port))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
