// The browser simulation of the back end: all commands and events from demonstration data in memory.
// Loaded lazily, and only when the page runs outside the desktop host.
import type { LockStatus, Routing, Settings, Status, UnlockResult } from "../bridge/types";
import { isLanguageSetting } from "../i18n/languages";
import { isVersion } from "../state/version";
import { KIND_LABELS } from "../format/format";
import {
  checkIpChangeLink, compareVi, fold, mockLatest, mockNext, mockWaitAfter, parseLine, PORT_TEXT, sortApps,
} from "./algorithms";
import {
  ANDROID_APPS, APP_VERSION, GEO, IP_CHANGE_LINK, LEAKED_IPV6, OWN_IP, RELEASE_NOTES, RUNNING_APPS,
  defaultRouting, demoProxies, demoRules, demoSettings, disconnectedStatus, manyProxies, type MockProxy,
} from "./data";
import {
  parseHotkeysBusy, parseMockFail, parseMockLang, parseMockLock, parseMockPlatform, parseRulesParam, parseScenario,
  parseManyCount, parseVpnRefused,
} from "./params";
import { between, parseSeed, seededRandom } from "./random";

export {
  mockLatest, mockNext, mockWaitAfter, parseLine, sortApps,
} from "./algorithms";
export { parseMockFail, parseMockLang, parseMockLock, parseMockPlatform, parseScenario } from "./params";

export const MOCK_LOCK_PASSWORD = "7305";
export const LOCK_TEXT = "App đang khoá";
export const appVersion = APP_VERSION;

const NOT_FOUND = "Không tìm thấy proxy này (có thể đã bị xoá).";
const BUSY_ROTATING = "Đang xoay proxy / đổi IP, vui lòng chờ";
const NOT_CONNECTED = "Chưa kết nối proxy nào";
const UNLOCKED_COMMANDS = new Set(["get_status", "lock_status", "unlock", "lock_now", "platform_info"]);
const MIB = 1024 * 1024;

// ---- State, created from the page address when the module first loads ----
const query = typeof location === "undefined" ? "" : location.search;
const scenario = parseScenario(query);
const fail = parseMockFail(query);
const platform = parseMockPlatform(query);
const android = platform === "android";
const vpnRefused = android && parseVpnRefused(query);
const hotkeysBusy = parseHotkeysBusy(query);
const rulesParam = parseRulesParam(query);
const lockParam = parseMockLock(query);
const random = seededRandom(parseSeed(query));
const nowSec = () => Math.floor(Date.now() / 1000);

const start = nowSec();
let proxies: MockProxy[] =
  scenario === "empty" ? [] : scenario === "many" ? manyProxies(start, parseManyCount(query)) : demoProxies(start);
let nextId = proxies.reduce((max, p) => Math.max(max, p.id), 0) + 1;
const credentials = new Map<number, { username: string; password: string | null }>();
const ipLinks = new Map<number, string>();
if (scenario === "default" || scenario === "connected" || scenario === "slow") {
  credentials.set(1, { username: "khach01", password: "tv-thử-mẫu" });
  credentials.set(4, { username: "nyuser", password: null });
}
if (scenario === "default" || scenario === "connected" || scenario === "slow" || scenario === "rotate") {
  ipLinks.set(1, IP_CHANGE_LINK);
}
const serviceUp = !(scenario === "noservice" && !android);
const startRouting: Routing = rulesParam ? { ...defaultRouting(), rules: demoRules(android) } : defaultRouting();
let settings: Settings = demoSettings(scenario, parseMockLang(query), startRouting);
let status: Status = disconnectedStatus(serviceUp);
let connectionRouting: Routing | null = null;
const traffic = { up: 0, down: 0 };
let connectGeneration = 0;
let connectTimer: ReturnType<typeof setTimeout> | undefined;
let rotationTimer: ReturnType<typeof setTimeout> | undefined;
let rotationBusy = false;
let checkToken = 0;
let checkRunning = false;
let vpnGranted = !android;
let downloadBusy = false;
export let mockClipboard = "";
const lock = {
  password: lockParam ? MOCK_LOCK_PASSWORD : (null as string | null),
  locked: lockParam === "on" || lockParam === "wrong" || lockParam === "wait",
  failures: lockParam === "wait" ? 5 : 0,
  blockedUntil: lockParam === "wait" ? Date.now() + 30_000 : (null as number | null),
};
let lastExport: { password: string | null; proxies: number; at: number; fileName: string } | null = null;
let picked: { fileName: string; password: string | null; proxies: number; at: number } | null = null;

if (scenario === "connected" || scenario === "rotate") {
  const p = proxies.find((x) => x.id === (scenario === "rotate" ? 1 : 3));
  if (p) {
    connectionRouting =
      rulesParam === "pending" && scenario === "connected" ? defaultRouting() : clone(settings.routing);
    status = {
      ...status,
      state: "connected",
      mode: settings.mode,
      proxyId: p.id,
      proxyName: p.name,
      since: start - 3725,
      exitIp: p.exitIp,
      killSwitchActive: !android,
    };
    if (scenario === "rotate") {
      status.nextRotationAt = start + 245;
      rotationTimer = setTimeout(() => void rotate().catch(() => undefined), 245_000);
    }
  }
}

// ---- Events ----
const handlers = new Map<string, Set<(payload: unknown) => void>>();

function emit(name: string, payload: unknown) {
  for (const handler of [...(handlers.get(name) ?? [])]) handler(clone(payload));
}

function setStatus(next: Partial<Status>) {
  status = { ...status, ...next };
  emit("status", status);
}

function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// ---- Connection ----
function findProxy(id: unknown): MockProxy {
  const p = proxies.find((x) => x.id === id);
  if (!p) throw NOT_FOUND;
  return p;
}

function startConnect(p: MockProxy): Status {
  if (android) {
    if (!vpnGranted && vpnRefused)
      throw "Bạn chưa cho phép app tạo VPN nên chưa kết nối được. Bấm Kết nối lại rồi chọn Đồng ý.";
    vpnGranted = true;
  } else if (settings.mode === "tun" && !status.serviceRunning) {
    throw "Dịch vụ nền chưa chạy nên không bật được chế độ cả máy. Hãy cài lại app hoặc chuyển sang Proxy hệ thống.";
  }
  connectionRouting = clone(settings.routing);
  clearTimeout(connectTimer);
  const generation = ++connectGeneration;
  settings = { ...settings, lastProxyId: p.id };
  setStatus({
    state: "connecting", mode: settings.mode, proxyId: p.id, proxyName: p.name, since: null, error: null,
    killSwitchActive: false,
  });
  connectTimer = setTimeout(() => {
    if (p.alive === false || (generation > 1 && random() < 0.15)) {
      setStatus({ state: "error", error: `Không kết nối được tới ${p.name}: máy chủ không phản hồi sau 10 giây.` });
      return;
    }
    traffic.up = 0;
    traffic.down = 0;
    setStatus({
      state: "connected", since: nowSec(), exitIp: p.exitIp,
      killSwitchActive: !android && settings.mode === "tun" && settings.killSwitch,
    });
    restartRotation();
  }, 1000);
  return clone(status);
}

function disconnectNow(): Status {
  clearTimeout(connectTimer);
  clearTimeout(rotationTimer);
  connectionRouting = null;
  status = disconnectedStatus(status.serviceInstalled && status.serviceRunning);
  emit("status", status);
  return clone(status);
}

function restartRotation() {
  clearTimeout(rotationTimer);
  const active = status.proxyId !== null && ["connected", "reconnecting", "error"].includes(status.state);
  if (!settings.rotateEnabled || !active) {
    setStatus({ nextRotationAt: null, rotationError: null });
    return;
  }
  setStatus({ nextRotationAt: nowSec() + settings.rotateMinutes * 60, rotationError: null });
  rotationTimer = setTimeout(() => void rotate().catch(() => undefined), settings.rotateMinutes * 60_000);
}

async function rotate(): Promise<Status> {
  if (rotationBusy) throw BUSY_ROTATING;
  if (status.proxyId === null || status.state === "disconnected") throw NOT_CONNECTED;
  rotationBusy = true;
  setStatus({ rotating: true });
  try {
    if (settings.rotateUseIpLink && ipLinks.has(status.proxyId)) {
      await changeIp();
      restartRotation();
    } else {
      const pool = settings.rotateGroup ? proxies.filter((p) => p.group === settings.rotateGroup) : proxies;
      const next = mockNext(pool, status.proxyId, settings.rotateSkipDead, settings.rotateOrder, random);
      if (!next) {
        clearTimeout(rotationTimer);
        const where = settings.rotateGroup ? ` trong nhóm "${settings.rotateGroup}"` : "";
        const text = `Không còn proxy hợp lệ để xoay${where}. Đã dừng tự xoay, vẫn giữ kết nối hiện tại.`;
        setStatus({ nextRotationAt: null, rotationError: text });
        throw text;
      }
      startConnect(next);
      await wait(1100);
    }
  } finally {
    rotationBusy = false;
    setStatus({ rotating: false });
  }
  return clone(status);
}

async function changeIp() {
  const id = status.proxyId;
  if (id === null || !ipLinks.has(id)) throw "Proxy đang dùng chưa có link đổi IP";
  setStatus({ exitIp: null });
  await wait(1500);
  if (fail) throw "Không đổi được IP: máy chủ trả mã HTTP 500";
  const ip = `${between(random, 14, 124)}.${between(random, 0, 254)}.${between(random, 0, 254)}.${between(random, 1, 253)}`;
  const p = proxies.find((x) => x.id === id);
  if (p) p.exitIp = ip;
  setStatus({ exitIp: ip });
}

function ipAnswer() {
  const p = status.state === "connected" ? proxies.find((x) => x.id === status.proxyId) : undefined;
  const ip = p ? status.exitIp ?? p.exitIp : null;
  if (p && ip) {
    const place = GEO[p.countryCode ?? ""] ?? GEO.SG;
    return { ip, countryCode: p.countryCode ?? "SG", country: place.country, city: place.city, org: place.org, error: null };
  }
  return { ip: OWN_IP, countryCode: "VN", country: "Việt Nam", city: "TP Hồ Chí Minh", org: "VNPT", error: null };
}

// ---- Checks ----
async function runCheck(ids: number[], token: number) {
  checkRunning = true;
  let done = 0;
  try {
    for (const id of ids) {
      await wait(between(random, 120, 420));
      if (token !== checkToken) {
        emit("check-done", { total: ids.length, cancelled: true });
        return;
      }
      done += 1;
      const p = proxies.find((x) => x.id === id);
      let item = null;
      if (p) {
        const alive = p.kind !== "vmess" && random() > 0.12;
        if (alive) {
          const exitIp = p.exitIp ?? `${between(random, 20, 219)}.${between(random, 0, 254)}.${between(random, 0, 254)}.${between(random, 1, 253)}`;
          const latencyMs = Math.round(p.latencyMs !== null ? p.latencyMs * (0.8 + random() * 0.4) : between(random, 40, 1600));
          const code = p.countryCode && GEO[p.countryCode] ? p.countryCode : "SG";
          const place = GEO[code];
          item = { id, alive, latencyMs, exitIp, countryCode: code, country: place.country, city: place.city, org: place.org, hosting: place.hosting, error: null };
          Object.assign(p, { alive, latencyMs, exitIp, countryCode: code, checkedAt: nowSec() });
        } else {
          item = { id, alive, latencyMs: null, exitIp: null, countryCode: null, country: null, city: null, org: null, hosting: null, error: "Hết thời gian chờ (8 giây)" };
          Object.assign(p, { alive, latencyMs: null, exitIp: null, checkedAt: nowSec() });
        }
      }
      emit("check-progress", { done, total: ids.length, item });
    }
    checkToken += 1;
    emit("check-done", { total: ids.length, cancelled: false });
  } finally {
    checkRunning = false;
  }
}

// ---- Lock ----
function attempt(password: string): UnlockResult {
  if (lock.password === null) return { ok: true, waitSeconds: 0, attemptsLeft: 5 };
  const now = Date.now();
  if (lock.blockedUntil !== null && lock.blockedUntil > now)
    return { ok: false, waitSeconds: Math.ceil((lock.blockedUntil - now) / 1000), attemptsLeft: 0 };
  if (password === lock.password) {
    lock.failures = 0;
    lock.blockedUntil = null;
    return { ok: true, waitSeconds: 0, attemptsLeft: 5 };
  }
  lock.failures += 1;
  const waitSeconds = mockWaitAfter(lock.failures);
  lock.blockedUntil = waitSeconds > 0 ? now + waitSeconds * 1000 : null;
  return { ok: false, waitSeconds, attemptsLeft: Math.max(0, 5 - lock.failures) };
}

function lockStatus(): LockStatus {
  const waitMs = lock.blockedUntil === null ? 0 : lock.blockedUntil - Date.now();
  return {
    enabled: lock.password !== null,
    locked: lock.locked,
    waitSeconds: Math.max(0, Math.ceil(waitMs / 1000)),
    language: settings.language,
    theme: settings.theme,
  };
}

function checkCurrent(current: unknown) {
  if (lock.password === null) return;
  const blocked = lock.blockedUntil !== null && lock.blockedUntil > Date.now();
  const result = attempt(typeof current === "string" ? current : "");
  if (result.ok) return;
  if (blocked) throw `Sai mật khẩu quá nhiều lần, thử lại sau ${result.waitSeconds} giây`;
  throw "Mật khẩu hiện tại không đúng";
}

function checkNewPassword(password: unknown): string {
  const text = typeof password === "string" ? password : "";
  const length = [...text].length;
  if (length < 4) throw "Mật khẩu cần ít nhất 4 ký tự";
  if (length > 256) throw "Mật khẩu dài quá 256 ký tự";
  return text;
}

// ---- Lists ----
// What a row or an edit record tells of a proxy's IP-change link: whether it has one and its host.
function ipLinkFields(id: number) {
  const link = ipLinks.get(id);
  return { hasIpChangeLink: !!link, ipChangeHost: link ? new URL(link).hostname.toLowerCase() : null };
}

function row(p: MockProxy) {
  return { ...p, ...ipLinkFields(p.id) };
}

function filterProxies(filter: Record<string, unknown>) {
  const words = fold(typeof filter.search === "string" ? filter.search : "").split(/\s+/).filter(Boolean);
  const group = typeof filter.group === "string" ? filter.group : "";
  const code = typeof filter.countryCode === "string" ? filter.countryCode.trim().toUpperCase() : "";
  const alive = typeof filter.alive === "boolean" ? filter.alive : null;
  return proxies.filter((p) => {
    if (group && p.group !== group) return false;
    if (alive !== null && p.alive !== alive) return false;
    if (code && (p.countryCode ?? "").toUpperCase() !== code) return false;
    if (words.length === 0) return true;
    const hay = fold(
      [p.name, p.server, `${p.server}:${p.port}`, p.group ?? "", p.note ?? "", p.exitIp ?? "", p.countryCode ?? "", KIND_LABELS[p.kind] ?? ""].join(" "),
    );
    return words.every((w) => hay.includes(w));
  });
}

function duplicateOf(kind: string, server: string, port: number, username: string | null, exceptId?: number) {
  const plain = kind === "http" || kind === "https" || kind === "socks5";
  return proxies.find(
    (p) =>
      p.id !== exceptId && p.kind === kind && p.server.toLowerCase() === server.toLowerCase() && p.port === port &&
      (!plain || (credentials.get(p.id)?.username ?? null) === (username || null)),
  );
}

const strOrNull = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : null);

function checkForm(form: Record<string, unknown>): { kind: string; server: string; port: number; name: string | null } {
  const server = typeof form.server === "string" ? form.server.trim() : "";
  if (!server || /[\s/@]/.test(server)) throw "Máy chủ không hợp lệ: chỉ ghi tên miền hoặc IP.";
  const port = Number(form.port);
  if (!Number.isInteger(port) || port < 1 || port > 65535) throw PORT_TEXT;
  const kind = String(form.kind);
  if (!["http", "https", "socks5"].includes(kind)) throw "Kiểu proxy không hợp lệ.";
  const name = strOrNull(form.name);
  if (name && [...name].length > 100) throw "Tên quá dài (tối đa 100 ký tự).";
  return { kind, server, port, name };
}

function shareLine(p: MockProxy): string {
  const host = p.server.includes(":") ? `[${p.server}]` : p.server;
  const name = encodeURIComponent(p.name);
  if (["http", "https", "socks5"].includes(p.kind)) {
    const c = credentials.get(p.id);
    const user = c ? encodeURIComponent(c.username) + (c.password !== null ? ":" + encodeURIComponent(c.password) : "") + "@" : "";
    return `${p.kind}://${user}${host}:${p.port}#${name}`;
  }
  const scheme = p.kind === "shadowsocks" ? "ss" : p.kind;
  return `${scheme}://an-bot-mat@${host}:${p.port}#${name}`;
}

// ---- Import ----
const LINK_SCHEMES = /^(ss|ssr|vmess|vless|trojan|hysteria2|hy2|tuic|socks|socks5|http|https):\/\/\S+$/i;

function importText(text: string, group: string | null, defaultPlain: string) {
  let added = 0;
  let duplicates = 0;
  const errors: { line: number; text: string; reason: string }[] = [];
  const add = (kind: string, server: string, port: number, name?: string) => {
    if (proxies.some((p) => p.kind === kind && p.server.toLowerCase() === server.toLowerCase() && p.port === port)) {
      duplicates += 1;
      return;
    }
    const id = nextId++;
    proxies.push({
      id, name: name ?? `${server}:${port}`, kind, server, port, group, note: null, alive: null, latencyMs: null,
      exitIp: null, countryCode: null, checkedAt: null,
    });
    added += 1;
  };
  let inWireGuard = false;
  text.split(/\r\n|\r|\n/).forEach((raw, index) => {
    const line = raw.trim();
    if (!line || line.startsWith("#") || line.startsWith("//")) return;
    if (/^\[interface\]$/i.test(line)) {
      const id = nextId;
      add("wireguard", `wg${id}.wg-demo.example`, 51820, `WireGuard ${id}`);
      inWireGuard = true;
      return;
    }
    if (inWireGuard && (/^\[peer\]$/i.test(line) || /^[A-Za-z0-9_]+\s*=/.test(line))) return;
    inWireGuard = false;
    try {
      if (LINK_SCHEMES.test(line)) {
        const scheme = line.slice(0, line.indexOf(":")).toLowerCase();
        if (scheme === "ssr") throw "Chưa hỗ trợ loại SSR.";
        const kind = parseLineKind(scheme);
        const found = /@?\[?([A-Za-z0-9.-]+|[0-9a-fA-F:]+)\]?:([0-9]+)/.exec(line.slice(scheme.length + 3));
        if (found) add(kind, found[1], checkPortText(found[2]));
        else add(kind, `gen${nextId}.proxy-demo.example`, 443);
        return;
      }
      const parsed = parseLine(line, defaultPlain);
      if (parsed.advanced) throw "Không nhận ra định dạng (cần ip:cổng, ip:cổng:user:pass hoặc link).";
      add(defaultPlain, parsed.server, parsed.port);
    } catch (reason) {
      const text80 = [...line].slice(0, 80).join("");
      const why = reason === PORT_TEXT ? PORT_TEXT : typeof reason === "string" && reason.startsWith("Chưa hỗ trợ")
        ? reason : "Không nhận ra định dạng (cần ip:cổng, ip:cổng:user:pass hoặc link).";
      errors.push({ line: index + 1, text: text80, reason: why });
    }
  });
  return { added, duplicates, errors };
}

function parseLineKind(scheme: string): string {
  return ({ ss: "shadowsocks", hy2: "hysteria2", socks: "socks5" } as Record<string, string>)[scheme] ?? scheme;
}

function checkPortText(text: string): number {
  const port = Number(text);
  if (!(port >= 1 && port <= 65535)) throw PORT_TEXT;
  return port;
}

// ---- Routing ----
function routingsDiffer(a: Routing, b: Routing): boolean {
  return JSON.stringify(a) !== JSON.stringify(b);
}

function routingReply() {
  const needsReconnect =
    status.state !== "disconnected" && connectionRouting !== null && routingsDiffer(connectionRouting, settings.routing);
  return { routing: settings.routing, needsReconnect };
}

function saveRouting(input: Routing) {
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
  settings = {
    ...settings,
    routing: {
      mode: input?.mode === "rulesOnly" ? "rulesOnly" : "all",
      rules: rules.map((r) => ({ id: r.id, enabled: r.enabled !== false, kind: r.kind, value: r.value.trim(), action: r.action })),
      bypass,
    },
  };
  return routingReply();
}

// ---- Update ----
function updateAnswer() {
  const now = nowSec();
  const base = { current: APP_VERSION, checkedAt: now, available: false, latest: APP_VERSION, notes: null, size: null, partial: false, fullSize: null, error: null };
  if (scenario === "update-error")
    return { ...base, error: "Không kết nối được máy chủ cập nhật: hết thời gian chờ. Kiểm tra mạng rồi thử lại." };
  if (scenario === "update-available" || scenario === "update-full") {
    const partial = scenario === "update-available";
    return { ...base, available: true, latest: mockLatest(APP_VERSION), notes: RELEASE_NOTES, fullSize: 26_004_685, size: partial ? 5_347_738 : 26_004_685, partial };
  }
  return base;
}

if (scenario === "update-available" || scenario === "update-full") {
  setTimeout(() => {
    if (settings.autoCheckUpdate) emit("update-available", updateAnswer());
  }, 1500);
}

async function download() {
  const answer = updateAnswer();
  if (!answer.available) throw "Không có bản mới để cài. Hãy kiểm tra cập nhật lại.";
  if (downloadBusy) throw "Đang tải bản mới, vui lòng chờ.";
  downloadBusy = true;
  try {
    const size = answer.size ?? 0;
    for (let step = 1; step <= 30; step++) {
      await wait(100);
      if (fail && step === 12) throw "Mất kết nối khi tải bộ cài. Kiểm tra mạng rồi thử lại.";
      emit("update-progress", { done: Math.round((size * step) / 30), total: size });
    }
    await wait(400);
  } finally {
    downloadBusy = false;
  }
}

// ---- Traffic ----
function trafficNow() {
  if (status.state !== "connected") return { upBps: 0, downBps: 0, upTotal: traffic.up, downTotal: traffic.down };
  if (scenario === "connected" && traffic.down < 50 * MIB) {
    traffic.down += 845 * MIB;
    traffic.up += 37 * MIB;
  }
  const s = Math.sin(Date.now() / 4000);
  const downBps = Math.max(0, Math.round((1.4 + s) * MIB * (0.6 + random() * 0.8)));
  const upBps = Math.max(0, Math.round((90 + 60 * s) * 1024 * (0.5 + random())));
  traffic.down += downBps;
  traffic.up += upBps;
  return { upBps, downBps, upTotal: traffic.up, downTotal: traffic.down };
}

// ---- Commands ----
type Args = Record<string, any>;
/** The error scenario fails the reading commands with their texts. */
const failInErrorScenario = (text: string) => {
  if (scenario === "error") throw text;
};

const COMMANDS: Record<string, (a: Args) => unknown> = {
  list_proxies: (a) => {
    failInErrorScenario("Không đọc được kho proxy: tệp dữ liệu đang bị chương trình khác mở.");
    return filterProxies(a.filter ?? {}).map(row);
  },
  groups: () => {
    failInErrorScenario("Không đọc được danh sách nhóm.");
    const counts = new Map<string, number>();
    for (const p of proxies) if (p.group) counts.set(p.group, (counts.get(p.group) ?? 0) + 1);
    return [...counts].map(([name, count]) => ({ name, count })).sort((x, y) => compareVi(x.name, y.name));
  },
  import_proxies: async (a) => {
    await wait(600);
    return importText(String(a.text ?? ""), strOrNull(a.group), a.defaultPlain === "http" ? "http" : "socks5");
  },
  update_proxy: (a) => {
    const p = findProxy(a.id);
    const name = strOrNull(a.name);
    if (!name) throw "Tên không được để trống.";
    p.name = name;
    p.group = strOrNull(a.group);
    p.note = strOrNull(a.note);
    if (status.proxyId === p.id) setStatus({ proxyName: name });
    return null;
  },
  get_proxy_edit: (a) => {
    failInErrorScenario("Không đọc được kho proxy: tệp dữ liệu đang bị chương trình khác mở.");
    const p = findProxy(a.id);
    const c = credentials.get(p.id);
    return {
      id: p.id, name: p.name, kind: p.kind, server: p.server, port: p.port, username: c?.username ?? null,
      hasPassword: !!c?.password, group: p.group, note: p.note, advanced: !["http", "https", "socks5"].includes(p.kind),
      ...ipLinkFields(p.id),
    };
  },
  parse_proxy_line: (a) => parseLine(String(a.line ?? ""), a.defaultPlain === "http" ? "http" : "socks5"),
  add_proxy: (a) => {
    const form = (a.form ?? {}) as Args;
    const { kind, server, port, name } = checkForm(form);
    const username = strOrNull(form.username);
    const dup = duplicateOf(kind, server, port, username);
    if (dup) throw `Proxy này đã có trong danh sách (${dup.name}).`;
    const p: MockProxy = {
      id: nextId++, name: name ?? `${kind} ${server}:${port}`, kind, server, port, group: strOrNull(form.group),
      note: strOrNull(form.note), alive: null, latencyMs: null, exitIp: null, countryCode: null, checkedAt: null,
    };
    proxies.push(p);
    if (username) credentials.set(p.id, { username, password: typeof form.password === "string" && form.password ? form.password : null });
    return row(p);
  },
  add_proxy_link: (a) => {
    const parsed = parseLine(String(a.link ?? ""), "socks5");
    const dup = duplicateOf(parsed.kind, parsed.server, parsed.port, parsed.username);
    if (dup) throw `Proxy này đã có trong danh sách (${dup.name}).`;
    const p: MockProxy = {
      id: nextId++, name: strOrNull(a.name) ?? parsed.name ?? `${parsed.server}:${parsed.port}`, kind: parsed.kind,
      server: parsed.server, port: parsed.port, group: strOrNull(a.group), note: strOrNull(a.note), alive: null,
      latencyMs: null, exitIp: null, countryCode: null, checkedAt: null,
    };
    proxies.push(p);
    if (!parsed.advanced && parsed.username) credentials.set(p.id, { username: parsed.username, password: parsed.password });
    return row(p);
  },
  edit_proxy: (a) => {
    const p = findProxy(a.id);
    if (!["http", "https", "socks5"].includes(p.kind))
      throw "Proxy loại này chỉ sửa được tên, nhóm, ghi chú hoặc thay bằng link mới.";
    const form = (a.form ?? {}) as Args;
    const { kind, server, port, name } = checkForm(form);
    const username = strOrNull(form.username);
    const dup = duplicateOf(kind, server, port, username, p.id);
    if (dup) throw `Proxy này đã có trong danh sách (${dup.name}).`;
    const identity = p.kind !== kind || p.server !== server || p.port !== port;
    Object.assign(p, { kind, server, port, name: name ?? p.name, group: strOrNull(form.group), note: strOrNull(form.note) });
    if (identity) Object.assign(p, { alive: null, latencyMs: null, exitIp: null, checkedAt: null });
    const old = credentials.get(p.id);
    const password = form.password === null || form.password === undefined ? old?.password ?? null : form.password || null;
    if (username) credentials.set(p.id, { username, password });
    else credentials.delete(p.id);
    return row(p);
  },
  replace_proxy_link: (a) => {
    const p = findProxy(a.id);
    const parsed = parseLine(String(a.link ?? ""), "socks5");
    const dup = duplicateOf(parsed.kind, parsed.server, parsed.port, parsed.username, p.id);
    if (dup) throw `Proxy này đã có trong danh sách (${dup.name}).`;
    Object.assign(p, { kind: parsed.kind, server: parsed.server, port: parsed.port, alive: null, latencyMs: null, exitIp: null, checkedAt: null });
    if (!parsed.advanced && parsed.username) credentials.set(p.id, { username: parsed.username, password: parsed.password });
    else credentials.delete(p.id);
    return row(p);
  },
  bulk_edit_proxies: (a) => {
    const edit = (a.edit ?? {}) as Args;
    const link = edit.ipChangeLink ? checkIpChangeLink(edit.ipChangeLink.value) : undefined;
    const report = { changed: 0, skipped: 0, duplicates: 0, errors: [] as { id: number; reason: string }[] };
    const found: MockProxy[] = [];
    for (const id of (a.ids ?? []) as number[]) {
      const p = proxies.find((x) => x.id === id);
      if (p) found.push(p);
      else report.errors.push({ id, reason: NOT_FOUND });
    }
    found.forEach((p, position) => {
      const plain = ["http", "https", "socks5"].includes(p.kind);
      const next = { ...p };
      let changed = false;
      if (edit.kind && plain && edit.kind !== p.kind) (next.kind = edit.kind), (changed = true);
      if (edit.credentials && plain) changed = true;
      if (typeof edit.port === "number" && edit.port !== p.port) (next.port = edit.port), (changed = true);
      if (edit.group) (next.group = strOrNull(edit.group.value)), (changed = true);
      if (edit.rename) (next.name = `${edit.rename.prefix}${Number(edit.rename.start) + position}`), (changed = true);
      if (edit.ipChangeLink) changed = true;
      if (!changed) return void (report.skipped += 1);
      if (duplicateOf(next.kind, next.server, next.port, credentials.get(p.id)?.username ?? null, p.id))
        return void (report.duplicates += 1);
      if (next.kind !== p.kind || next.port !== p.port) Object.assign(next, { alive: null, latencyMs: null, exitIp: null, checkedAt: null });
      Object.assign(p, next);
      if (edit.credentials && plain) {
        const username = strOrNull(edit.credentials.username);
        if (username) credentials.set(p.id, { username, password: edit.credentials.password ?? null });
        else credentials.delete(p.id);
      }
      if (edit.ipChangeLink) link ? ipLinks.set(p.id, link) : ipLinks.delete(p.id);
      report.changed += 1;
    });
    return report;
  },
  copy_proxies: (a) => {
    const ids = new Set((a.ids ?? []) as number[]);
    const lines = proxies.filter((p) => ids.has(p.id)).map(shareLine);
    mockClipboard = lines.join("\n");
    void navigator.clipboard?.writeText(mockClipboard).catch(() => undefined);
    return lines.length;
  },
  delete_proxies: (a) => {
    const ids = new Set((a.ids ?? []) as number[]);
    if (status.state !== "disconnected" && status.proxyId !== null && ids.has(status.proxyId))
      throw "Không xoá được proxy đang dùng. Hãy ngắt kết nối trước.";
    const before = proxies.length;
    proxies = proxies.filter((p) => !ids.has(p.id));
    for (const id of ids) credentials.delete(id), ipLinks.delete(id);
    return before - proxies.length;
  },
  delete_dead_proxies: () => {
    const inUse = status.state !== "disconnected" ? status.proxyId : null;
    const dead = proxies.filter((p) => p.alive === false && p.id !== inUse);
    const keptInUse = proxies.some((p) => p.alive === false && p.id === inUse);
    proxies = proxies.filter((p) => !dead.includes(p));
    if (dead.some((p) => p.id === settings.lastProxyId)) settings = { ...settings, lastProxyId: null };
    return { deleted: dead.length, keptInUse };
  },
  set_ip_change_link: (a) => {
    const p = findProxy(a.id);
    const link = checkIpChangeLink(a.link);
    if (link) ipLinks.set(p.id, link);
    else ipLinks.delete(p.id);
    return row(p);
  },
  check_proxies: (a) => {
    const token = ++checkToken;
    const ids = [...new Set((a.ids ?? []) as number[])];
    void runCheck(ids, token);
    return null;
  },
  cancel_check: () => {
    if (checkRunning) checkToken += 1;
    return null;
  },
  connect: (a) => startConnect(findProxy(a.id)),
  connect_first: () => {
    if (proxies.length === 0) throw "Chưa có proxy nào. Hãy nhập proxy trước.";
    const first = proxies.find((p) => p.alive !== false);
    if (!first) throw "Mọi proxy đều đã kiểm là chết. Hãy kiểm tra lại hoặc nhập proxy mới.";
    return startConnect(first);
  },
  next_proxy: () => {
    if (rotationBusy) throw BUSY_ROTATING;
    const from = status.state !== "disconnected" ? status.proxyId : settings.lastProxyId;
    const next = mockNext(proxies, from, true, "sequential", random);
    if (!next) throw "Không còn proxy nào khác để chuyển (đã bỏ qua proxy đã kiểm là chết)";
    return startConnect(next);
  },
  disconnect: () => disconnectNow(),
  get_status: () => status,
  get_traffic: () => trafficNow(),
  current_ip: async () => {
    await wait(400);
    if (scenario === "error") throw "Không lấy được IP: hết thời gian chờ máy chủ tra cứu.";
    return ipAnswer();
  },
  rotate_now: async () => {
    if (!settings.rotateEnabled) throw "Tự xoay proxy đang tắt. Hãy bật trong Cài đặt → Tự xoay proxy.";
    return rotate();
  },
  change_ip: async () => {
    if (rotationBusy) throw BUSY_ROTATING;
    if (status.state !== "connected") throw NOT_CONNECTED;
    rotationBusy = true;
    setStatus({ rotating: true });
    try {
      await changeIp();
      restartRotation();
    } finally {
      rotationBusy = false;
      setStatus({ rotating: false });
    }
    return ipAnswer();
  },
  leak_test: async () => {
    await wait(1500);
    if (scenario === "error") throw "Không lấy được IP: hết thời gian chờ máy chủ tra cứu.";
    const connected = status.state === "connected";
    const p = connected ? proxies.find((x) => x.id === status.proxyId) : undefined;
    const exitIp = ipAnswer().ip;
    const expectedIp = p?.exitIp ?? null;
    const ipv6Leak = settings.ipv6 === "allow" ? null : !connected || random() < 0.2;
    const notes: string[] = [];
    if (!connected) notes.push("Bạn chưa kết nối proxy nên kết quả là của mạng thật.");
    if (connected && settings.mode === "systemProxy")
      notes.push("Chế độ Proxy hệ thống: app không theo proxy hệ thống vẫn dùng IP thật.");
    notes.push("Trình duyệt vẫn có thể lộ IP thật qua WebRTC: tắt WebRTC hoặc dùng tiện ích chặn WebRTC.");
    return {
      exitIp, expectedIp, ipMatchesProxy: connected && expectedIp ? exitIp === expectedIp : null, ipv6Leak,
      ipv6Address: ipv6Leak ? LEAKED_IPV6 : null, dnsViaProxy: connected && settings.mode === "tun", notes,
    };
  },
  get_routing: () => {
    failInErrorScenario("Không đọc được tệp cài đặt.");
    return routingReply();
  },
  save_routing: async (a) => {
    await wait(150);
    return saveRouting(a.routing as Routing);
  },
  apply_routing: async () => {
    if (status.state === "disconnected" || status.proxyId === null)
      throw "Chưa kết nối proxy nào: quy tắc sẽ dùng từ lần kết nối tới.";
    startConnect(findProxy(status.proxyId));
    await wait(1100);
    return status;
  },
  running_apps: async () => {
    await wait(300);
    if (android) throw "Chỉ có trên Windows.";
    if (scenario === "error") throw "Không đọc được danh sách app đang chạy.";
    return [...RUNNING_APPS];
  },
  installed_apps: async () => {
    await wait(300);
    if (!android) throw "Chỉ có trên Android.";
    if (scenario === "error") throw "Không đọc được danh sách app trên máy.";
    return sortApps(ANDROID_APPS);
  },
  open_vpn_settings: () => {
    if (!android) throw "Chỉ có trên Android.";
    return null;
  },
  platform_info: () => ({ os: platform, vpnPermission: android ? vpnGranted : true }),
  get_settings: () => settings,
  save_settings: async (a) => {
    await wait(250);
    const input = (a.settings ?? {}) as Settings;
    if (!Number.isInteger(input.rotateMinutes) || input.rotateMinutes < 1 || input.rotateMinutes > 1440)
      throw "Số phút xoay phải từ 1 đến 1440";
    const before = settings;
    settings = {
      ...input,
      rotateGroup: strOrNull(input.rotateGroup),
      routing: before.routing,
      language: isLanguageSetting(input.language) ? input.language : before.language,
      lastSeenVersion: input.lastSeenVersion === null || isVersion(input.lastSeenVersion) ? input.lastSeenVersion : before.lastSeenVersion,
    };
    const rotationChanged = (["rotateEnabled", "rotateMinutes", "rotateGroup", "rotateOrder", "rotateSkipDead", "rotateUseIpLink"] as const).some(
      (k) => before[k] !== settings[k],
    );
    if (rotationChanged) restartRotation();
    // A failed connection of the other mode is an earlier attempt, not the state of the mode now chosen.
    if (settings.mode !== before.mode && status.state === "error" && status.mode !== settings.mode && !status.killSwitchActive)
      disconnectNow();
    return settings;
  },
  hotkey_status: () => ({ enabled: settings.hotkeys, failed: settings.hotkeys && hotkeysBusy ? ["Alt+Shift+N"] : [] }),
  lock_status: () => lockStatus(),
  unlock: (a) => {
    const result = attempt(typeof a.password === "string" ? a.password : "");
    if (result.ok) lock.locked = false;
    return result;
  },
  lock_now: () => {
    if (lock.password === null) throw "Chưa đặt mật khẩu khoá app";
    lock.locked = true;
    checkToken += 1;
    return lockStatus();
  },
  set_lock_password: (a) => {
    const password = checkNewPassword(a.password);
    checkCurrent(a.current);
    lock.password = password;
    lock.failures = 0;
    lock.blockedUntil = null;
    return lockStatus();
  },
  remove_lock: (a) => {
    checkCurrent(a.current);
    lock.password = null;
    lock.failures = 0;
    lock.blockedUntil = null;
    return lockStatus();
  },
  export_backup: async (a) => {
    await wait(500);
    const password = typeof a.password === "string" && a.password ? a.password : null;
    const d = new Date();
    const date = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    const fileName = `zevrin-kavrel-${date}.${password ? "pxbak" : "json"}`;
    lastExport = { password, proxies: proxies.length, at: nowSec(), fileName };
    return { fileName, proxies: proxies.length, encrypted: password !== null };
  },
  pick_backup_file: async () => {
    await wait(300);
    picked = lastExport
      ? { ...lastExport }
      : { fileName: "zevrin-kavrel-2026-11-01.pxbak", password: MOCK_LOCK_PASSWORD, proxies: 12, at: nowSec() - 950_400 };
    const encrypted = picked.password !== null;
    return {
      fileName: picked.fileName, size: 2048 + 310 * picked.proxies, encrypted,
      proxies: encrypted ? null : picked.proxies, hasSettings: encrypted ? null : true, createdAt: encrypted ? null : picked.at,
    };
  },
  restore_backup: async (a) => {
    await wait(700);
    if (!picked) throw "Chưa chọn tệp sao lưu";
    const password = typeof a.password === "string" && a.password ? a.password : null;
    if (picked.password !== null && password === null) throw "Tệp sao lưu có mật khẩu: hãy nhập mật khẩu sao lưu";
    if (picked.password !== null && password !== picked.password) {
      picked = null;
      throw "Sai mật khẩu sao lưu, hoặc tệp đã bị sửa / hỏng";
    }
    let added = 0;
    if (proxies.length === 0) {
      const demo = demoProxies(nowSec()).slice(0, Math.min(picked.proxies, 3));
      proxies = demo;
      nextId = demo.length + 1;
      added = demo.length;
    }
    return {
      added, duplicates: picked.proxies - added, errors: [], errorCount: 0, settingsRestored: a.restoreSettings === true,
      settingsError: null,
    };
  },
  check_update: async () => {
    await wait(700);
    return updateAnswer();
  },
  install_update: async () => {
    await download();
    return null;
  },
};

// ---- Entries ----

/** Name of the user-timing measure of each made-up answer delay, followed by the command's name. */
export const ANSWER_DELAY_MEASURE = "simulation answer delay";

/** Answers one command after a short random delay, as the back end would. */
export async function invoke(cmd: string, args: object): Promise<unknown> {
  const delay = scenario === "slow" ? 3000 : between(random, 60, 180);
  // Marked, so the benchmarks can tell this made-up delay from the page's own time.
  performance.measure(`${ANSWER_DELAY_MEASURE} ${cmd}`, { start: performance.now(), duration: delay });
  await wait(delay);
  const handler = COMMANDS[cmd];
  if (!handler) throw `Lệnh không có trong bản giả lập: ${cmd}`;
  if (lock.locked && !UNLOCKED_COMMANDS.has(cmd)) throw LOCK_TEXT;
  return clone(await handler(clone(args) as Args)) ?? null;
}

/** Registers an event handler; resolves with the operation that removes it. */
export function listen(name: string, handler: (payload: unknown) => void): Promise<() => void> {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(handler);
  return Promise.resolve(() => set.delete(handler));
}

/** Every command the back end knows has a handler here (checked by the tests). */
export const MOCK_COMMANDS: readonly string[] = Object.keys(COMMANDS);
