// The simulation's connection extras: connecting to the first usable or the next proxy, rotation and IP change,
// the exit IP, traffic and the leak test, the routing rules and the running programs.
import type { Routing } from "../bridge/types";
import { mockNext } from "./algorithms";
import { LEAKED_IPV6, RUNNING_APPS } from "./data";
import { BUSY_ROTATING, NOT_CONNECTED, changeIp, ipAnswer, restartRotation, rotate, startConnect, trafficNow } from "./engine";
import { failInErrorScenario } from "./list";
import { findProxy, setStatus, wait, type Commands, type World } from "./world";

const IP_LOOKUP_FAILED = "Không lấy được IP: hết thời gian chờ máy chủ tra cứu.";

function routingReply(w: World) {
  const needsReconnect =
    w.status.state !== "disconnected" &&
    w.connectionRouting !== null &&
    JSON.stringify(w.connectionRouting) !== JSON.stringify(w.settings.routing);
  return { routing: w.settings.routing, needsReconnect };
}

function saveRouting(w: World, input: Routing | undefined) {
  const rules = Array.isArray(input?.rules) ? input.rules : [];
  if (rules.length > 500) throw "Quy tắc chưa lưu được: quá nhiều quy tắc (tối đa 500).";
  const ids = new Set<string>();
  rules.forEach((rule, i) => {
    if (typeof rule.id !== "string" || !/^[A-Za-z0-9_-]{1,40}$/.test(rule.id) || ids.has(rule.id))
      throw `Quy tắc chưa lưu được: quy tắc ${i + 1} có mã không hợp lệ.`;
    ids.add(rule.id);
    if (typeof rule.value !== "string" || !rule.value.trim() || /\s/.test(rule.value.trim()))
      throw `Quy tắc chưa lưu được: quy tắc ${i + 1} không hợp lệ.`;
  });
  const bypass: string[] = [];
  (Array.isArray(input?.bypass) ? input.bypass : []).forEach((line, i) => {
    const value = String(line).trim();
    if (!value) return;
    if (/\s/.test(value)) throw `Quy tắc chưa lưu được: danh sách bỏ qua, dòng ${i + 1} không hợp lệ.`;
    const canonical = value.toLowerCase();
    if (!bypass.includes(canonical)) bypass.push(canonical);
  });
  if (bypass.length > 200) throw "Quy tắc chưa lưu được: danh sách bỏ qua quá dài (tối đa 200 dòng).";
  w.settings = {
    ...w.settings,
    routing: {
      mode: input?.mode === "rulesOnly" ? "rulesOnly" : "all",
      rules: rules.map((r) => ({ id: r.id, enabled: r.enabled !== false, kind: r.kind, value: r.value.trim(), action: r.action })),
      bypass,
    },
  };
  return routingReply(w);
}

export function networkCommands(w: World): Commands {
  return {
    connect_first: () => {
      if (w.proxies.length === 0) throw "Chưa có proxy nào. Hãy nhập proxy trước.";
      const first = w.proxies.find((p) => p.alive !== false);
      if (!first) throw "Mọi proxy đều đã kiểm là chết. Hãy kiểm tra lại hoặc nhập proxy mới.";
      return startConnect(w, first);
    },
    next_proxy: () => {
      if (w.rotationBusy) throw BUSY_ROTATING;
      const from = w.status.state !== "disconnected" ? w.status.proxyId : w.settings.lastProxyId;
      const next = mockNext(w.proxies, from, true, "sequential", w.random);
      if (!next) throw "Không còn proxy nào khác để chuyển (đã bỏ qua proxy đã kiểm là chết)";
      return startConnect(w, next);
    },
    rotate_now: async () => {
      if (!w.settings.rotateEnabled) throw "Tự xoay proxy đang tắt. Hãy bật trong Cài đặt → Tự xoay proxy.";
      return rotate(w);
    },
    change_ip: async () => {
      if (w.rotationBusy) throw BUSY_ROTATING;
      if (w.status.state !== "connected") throw NOT_CONNECTED;
      w.rotationBusy = true;
      setStatus(w, { rotating: true });
      try {
        await changeIp(w);
        restartRotation(w);
      } finally {
        w.rotationBusy = false;
        setStatus(w, { rotating: false });
      }
      return ipAnswer(w);
    },
    current_ip: async () => {
      await wait(400);
      failInErrorScenario(w, IP_LOOKUP_FAILED);
      return ipAnswer(w);
    },
    get_traffic: () => trafficNow(w),
    leak_test: async () => {
      await wait(1500);
      failInErrorScenario(w, IP_LOOKUP_FAILED);
      const connected = w.status.state === "connected";
      const p = connected ? w.proxies.find((x) => x.id === w.status.proxyId) : undefined;
      const exitIp = ipAnswer(w).ip;
      const expectedIp = p?.exitIp ?? null;
      const ipv6Leak = w.settings.ipv6 === "allow" ? null : !connected || w.random() < 0.2;
      const notes: string[] = [];
      if (!connected) notes.push("Bạn chưa kết nối proxy nên kết quả là của mạng thật.");
      if (connected && w.settings.mode === "systemProxy")
        notes.push("Chế độ Proxy hệ thống: app không theo proxy hệ thống vẫn dùng IP thật.");
      notes.push("Trình duyệt vẫn có thể lộ IP thật qua WebRTC: tắt WebRTC hoặc dùng tiện ích chặn WebRTC.");
      return {
        exitIp, expectedIp, ipMatchesProxy: connected && expectedIp ? exitIp === expectedIp : null, ipv6Leak,
        ipv6Address: ipv6Leak ? LEAKED_IPV6 : null, dnsViaProxy: connected && w.settings.mode === "tun", notes,
      };
    },
    get_routing: () => {
      failInErrorScenario(w, "Không đọc được tệp cài đặt.");
      return routingReply(w);
    },
    save_routing: async (a) => {
      await wait(150);
      return saveRouting(w, a.routing);
    },
    apply_routing: async () => {
      if (w.status.state === "disconnected" || w.status.proxyId === null)
        throw "Chưa kết nối proxy nào: quy tắc sẽ dùng từ lần kết nối tới.";
      startConnect(w, findProxy(w, w.status.proxyId));
      await wait(1100);
      return w.status;
    },
    running_apps: async () => {
      await wait(300);
      if (w.android) throw "Chỉ có trên Windows.";
      failInErrorScenario(w, "Không đọc được danh sách app đang chạy.");
      return [...RUNNING_APPS];
    },
  };
}
