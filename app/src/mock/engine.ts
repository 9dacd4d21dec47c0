// The simulated connection: connect with its one-second outcome, disconnect, the rotation timer and its turns,
// the IP change, and what the exit-IP lookup and the traffic counters answer.
import type { Status } from "../bridge/types";
import { mockNext } from "./algorithms";
import { GEO, OWN_IP, disconnectedStatus, type MockProxy } from "./data";
import { between } from "./random";
import { MIB, clone, emit, nowSec, setStatus, wait, type World } from "./world";

export const BUSY_ROTATING = "Đang xoay proxy / đổi IP, vui lòng chờ";
export const NOT_CONNECTED = "Chưa kết nối proxy nào";

export function startConnect(w: World, p: MockProxy): Status {
  if (w.android) {
    if (!w.vpnGranted && w.vpnRefused)
      throw "Bạn chưa cho phép app tạo VPN nên chưa kết nối được. Bấm Kết nối lại rồi chọn Đồng ý.";
    w.vpnGranted = true;
  } else if (w.settings.mode === "tun" && !w.status.serviceRunning) {
    throw "Dịch vụ nền chưa chạy nên không bật được chế độ cả máy. Hãy cài lại app hoặc chuyển sang Proxy hệ thống.";
  }
  w.connectionRouting = clone(w.settings.routing);
  clearTimeout(w.connectTimer);
  const generation = ++w.connectGeneration;
  w.settings = { ...w.settings, lastProxyId: p.id };
  setStatus(w, {
    state: "connecting", mode: w.settings.mode, proxyId: p.id, proxyName: p.name, since: null, error: null,
    killSwitchActive: false,
  });
  w.connectTimer = setTimeout(() => {
    if (p.alive === false || (generation > 1 && w.random() < 0.15)) {
      setStatus(w, { state: "error", error: `Không kết nối được tới ${p.name}: máy chủ không phản hồi sau 10 giây.` });
      return;
    }
    w.traffic.up = 0;
    w.traffic.down = 0;
    setStatus(w, {
      state: "connected", since: nowSec(), exitIp: p.exitIp,
      killSwitchActive: !w.android && w.settings.mode === "tun" && w.settings.killSwitch,
    });
    restartRotation(w);
  }, 1000);
  return clone(w.status);
}

export function disconnectNow(w: World): Status {
  clearTimeout(w.connectTimer);
  clearTimeout(w.rotationTimer);
  w.connectionRouting = null;
  w.status = disconnectedStatus(w.status.serviceInstalled && w.status.serviceRunning);
  emit(w, "status", w.status);
  return clone(w.status);
}

export function restartRotation(w: World) {
  clearTimeout(w.rotationTimer);
  const active = w.status.proxyId !== null && ["connected", "reconnecting", "error"].includes(w.status.state);
  if (!w.settings.rotateEnabled || !active) {
    setStatus(w, { nextRotationAt: null, rotationError: null });
    return;
  }
  setStatus(w, { nextRotationAt: nowSec() + w.settings.rotateMinutes * 60, rotationError: null });
  armRotation(w, w.settings.rotateMinutes * 60_000);
}

export function armRotation(w: World, ms: number) {
  w.rotationTimer = setTimeout(() => void rotate(w).catch(() => undefined), ms);
}

export async function rotate(w: World): Promise<Status> {
  if (w.rotationBusy) throw BUSY_ROTATING;
  if (w.status.proxyId === null || w.status.state === "disconnected") throw NOT_CONNECTED;
  w.rotationBusy = true;
  setStatus(w, { rotating: true });
  try {
    if (w.settings.rotateUseIpLink && w.ipLinks.has(w.status.proxyId)) {
      await changeIp(w);
      restartRotation(w);
    } else {
      const group = w.settings.rotateGroup;
      const pool = group ? w.proxies.filter((p) => p.group === group) : w.proxies;
      const next = mockNext(pool, w.status.proxyId, w.settings.rotateSkipDead, w.settings.rotateOrder, w.random);
      if (!next) {
        clearTimeout(w.rotationTimer);
        const where = group ? ` trong nhóm "${group}"` : "";
        const text = `Không còn proxy hợp lệ để xoay${where}. Đã dừng tự xoay, vẫn giữ kết nối hiện tại.`;
        setStatus(w, { nextRotationAt: null, rotationError: text });
        throw text;
      }
      startConnect(w, next);
      await wait(1100);
    }
  } finally {
    w.rotationBusy = false;
    setStatus(w, { rotating: false });
  }
  return clone(w.status);
}

export async function changeIp(w: World) {
  const id = w.status.proxyId;
  if (id === null || !w.ipLinks.has(id)) throw "Proxy đang dùng chưa có link đổi IP";
  setStatus(w, { exitIp: null });
  await wait(1500);
  if (w.fail) throw "Không đổi được IP: máy chủ trả mã HTTP 500";
  const r = w.random;
  const ip = `${between(r, 14, 124)}.${between(r, 0, 254)}.${between(r, 0, 254)}.${between(r, 1, 253)}`;
  const p = w.proxies.find((x) => x.id === id);
  if (p) p.exitIp = ip;
  setStatus(w, { exitIp: ip });
}

export function ipAnswer(w: World) {
  const s = w.status;
  const p = s.state === "connected" ? w.proxies.find((x) => x.id === s.proxyId) : undefined;
  const ip = p ? s.exitIp ?? p.exitIp : null;
  if (p && ip) {
    const place = GEO[p.countryCode ?? ""] ?? GEO.SG;
    return { ip, countryCode: p.countryCode ?? "SG", country: place.country, city: place.city, org: place.org, error: null };
  }
  return { ip: OWN_IP, countryCode: "VN", country: "Việt Nam", city: "TP Hồ Chí Minh", org: "VNPT", error: null };
}

export function trafficNow(w: World) {
  const t = w.traffic;
  if (w.status.state !== "connected") return { upBps: 0, downBps: 0, upTotal: t.up, downTotal: t.down };
  if (w.scenario === "connected" && t.down < 50 * MIB) {
    t.down += 845 * MIB;
    t.up += 37 * MIB;
  }
  const s = Math.sin(Date.now() / 4000);
  const downBps = Math.max(0, Math.round((1.4 + s) * MIB * (0.6 + w.random() * 0.8)));
  const upBps = Math.max(0, Math.round((90 + 60 * s) * 1024 * (0.5 + w.random())));
  t.down += downBps;
  t.up += upBps;
  return { upBps, downBps, upTotal: t.up, downTotal: t.down };
}
