// Demonstration data of the simulation: proxies, places, settings and status.
import type { ProxyRow } from "../bridge/proxyTypes";
import type { Routing, RoutingRule, Settings, Status } from "../bridge/types";
import type { Scenario } from "./params";

// A stored proxy of the simulation: the list row without the IP-change link, kept apart (the row's two link
// members are derived from it when answering).
export type MockProxy = Omit<ProxyRow, "hasIpChangeLink" | "ipChangeHost">;

export interface Place {
  country: string;
  city: string;
  org: string;
  hosting: boolean;
}

export const GEO: Readonly<Record<string, Place>> = {
  VN: { country: "Việt Nam", city: "Hà Nội", org: "VNPT", hosting: false },
  US: { country: "Hoa Kỳ", city: "Los Angeles", org: "QuadraNet", hosting: true },
  JP: { country: "Nhật Bản", city: "Tokyo", org: "NTT Communications", hosting: false },
  SG: { country: "Singapore", city: "Singapore", org: "DigitalOcean", hosting: true },
  DE: { country: "Đức", city: "Frankfurt", org: "Hetzner Online", hosting: true },
  KR: { country: "Hàn Quốc", city: "Seoul", org: "KT Corporation", hosting: false },
  GB: { country: "Vương quốc Anh", city: "London", org: "Vultr", hosting: true },
  TH: { country: "Thái Lan", city: "Bangkok", org: "True Internet", hosting: false },
  FR: { country: "Pháp", city: "Paris", org: "OVH", hosting: true },
};
export const GEO_ORDER = ["VN", "US", "JP", "SG", "DE", "KR", "GB", "TH", "FR"] as const;

/** Versions of the built-in changelog, newest first. */
export const CHANGELOG_VERSIONS = ["1.10.0", "1.9.1", "1.9.0"] as const;
export const APP_VERSION = CHANGELOG_VERSIONS[0];

export const DEFAULT_BYPASS = [
  "localhost", "127.0.0.1", "::1", "<local>", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
];

/** The computer's own address when no proxy is in use, and the leaked IPv6 address (documentation ranges). */
export const OWN_IP = "203.0.113.45";
export const LEAKED_IPV6 = "2001:db8:85a3::8a2e:370:7334";
export const IP_CHANGE_LINK = "https://doi-ip.example.net/api/change?key=demo-7c1f";

type Row = [string, string, string, number, string | null, boolean | null, number | null, "server" | string | null, string | null, string | null];

// id order; exit IP "server" means the proxy's own address.
const DEMO: readonly Row[] = [
  ["VN Hà Nội 01", "http", "198.51.100.11", 8080, "Việt Nam", true, 42, "server", "VN", "Mua 01/11, hết hạn 01/12"],
  ["VN Sài Gòn 02", "socks5", "198.51.100.22", 1080, "Việt Nam", true, 65, "server", "VN", null],
  ["Mỹ Los Angeles", "vless", "la.proxy-demo.example", 443, "Mỹ", true, 186, "192.0.2.33", "US", null],
  ["Mỹ New York", "https", "198.51.100.44", 3129, "Mỹ", true, 1420, "server", "US", "Chậm buổi tối"],
  ["Nhật Tokyo", "trojan", "tokyo.proxy-demo.example", 443, "Châu Á", true, 95, "192.0.2.55", "JP", null],
  ["Singapore SS", "shadowsocks", "sg.proxy-demo.example", 8388, "Châu Á", true, 58, "192.0.2.66", "SG", null],
  ["Hàn Quốc VMess", "vmess", "seoul.proxy-demo.example", 10086, "Châu Á", false, null, null, "KR", null],
  ["Thái Lan 03", "socks5", "198.51.100.88", 1080, "Châu Á", false, null, null, null, null],
  ["Đức Hysteria", "hysteria2", "fra.proxy-demo.example", 8443, "Châu Âu", true, 312, "192.0.2.99", "DE", null],
  ["Anh TUIC", "tuic", "lon.proxy-demo.example", 443, "Châu Âu", null, null, null, null, null],
  ["Pháp VLESS Reality", "vless", "198.51.100.111", 443, "Châu Âu", null, null, null, null, "Thử nghiệm"],
  ["WireGuard nhà", "wireguard", "nha.wg-demo.example", 51820, null, true, 28, "192.0.2.122", "VN", "Mạng ở nhà"],
];

export function demoProxies(now: number): MockProxy[] {
  return DEMO.map(([name, kind, server, port, group, alive, latencyMs, exit, countryCode, note], i) => {
    const id = i + 1;
    return {
      id, name, kind, server, port, group, note, alive, latencyMs,
      exitIp: exit === "server" ? server : exit,
      countryCode,
      checkedAt: alive === null ? null : now - id * 3600 - 1020,
    };
  });
}

const MANY_KINDS = ["http", "socks5", "vless", "trojan", "shadowsocks", "vmess", "hysteria2"];
const MANY_GROUPS = ["Lô 1", "Lô 2", "Lô 3", "Khách A", null];

/** The head of a long group's name: the names of `groups=long` are 128 characters, told apart by their ends. */
const LONG_GROUP_HEAD = "Nhóm khách hàng doanh nghiệp miền Bắc, văn phòng đại diện tại Hà Nội, chi nhánh ";
const GROUP_CHARS = 128;

/** Group i of a list where each proxy has a long group of its own. */
export function longGroup(i: number): string {
  const tail = ` số ${String(i).padStart(5, "0")}`;
  return LONG_GROUP_HEAD.padEnd(GROUP_CHARS - tail.length, "Đông Anh, ") + tail;
}

/** count proxies; with ownLongGroups each in a long group of its own. */
export function manyProxies(now: number, count = 3000, ownLongGroups = false): MockProxy[] {
  const list: MockProxy[] = [];
  for (let i = 0; i < count; i++) {
    const server = `10.${Math.floor(i / 65536) % 256}.${Math.floor(i / 256) % 256}.${i % 256}`;
    const alive = i % 7 === 0 ? false : i % 11 !== 0 ? true : null;
    list.push({
      id: i + 1,
      name: "Proxy " + String(i + 1).padStart(4, "0"),
      kind: MANY_KINDS[i % 7],
      server,
      port: 1000 + (i % 9000),
      group: ownLongGroups ? longGroup(i) : MANY_GROUPS[i % 5],
      note: null,
      alive,
      latencyMs: alive === true ? 30 + ((37 * i) % 1500) : null,
      exitIp: alive === true ? server : null,
      countryCode: alive === null ? null : GEO_ORDER[i % 9],
      checkedAt: alive === null ? null : now - (i % 500) * 600,
    });
  }
  return list;
}

export function demoRules(android: boolean): RoutingRule[] {
  return [
    { id: "r1-demo", enabled: true, kind: "app", value: android ? "org.telegram.messenger" : "telegram-desktop", action: "proxy" },
    { id: "r2-demo", enabled: true, kind: "domain", value: "*.example.vn", action: "direct" },
    { id: "r3-demo", enabled: true, kind: "domain", value: "ads.example.com", action: "block" },
    { id: "r4-demo", enabled: false, kind: "app", value: android ? "com.android.chrome" : "chrome", action: "direct" },
    { id: "r5-demo", enabled: true, kind: "ip", value: "192.168.1.0/24", action: "direct" },
    { id: "r6-demo", enabled: true, kind: "ip", value: "2001:db8::/32", action: "block" },
  ];
}

export function defaultRouting(): Routing {
  return { mode: "all", rules: [], bypass: [...DEFAULT_BYPASS] };
}

export function demoSettings(scenario: Scenario, language: string, routing: Routing): Settings {
  return {
    mode: "tun",
    ipv6: "block",
    bypassLan: true,
    dns: "cloudflare",
    killSwitch: true,
    autostart: false,
    autoConnect: false,
    lastProxyId: scenario === "empty" ? null : 3,
    theme: "system",
    language,
    lastSeenVersion: scenario === "empty" ? null : scenario === "updated" ? CHANGELOG_VERSIONS[1] : APP_VERSION,
    autoCheckUpdate: true,
    rotateEnabled: scenario === "rotate",
    rotateMinutes: 10,
    rotateGroup: null,
    rotateOrder: "sequential",
    rotateSkipDead: true,
    rotateUseIpLink: false,
    hotkeys: true,
    routing,
  };
}

export function disconnectedStatus(serviceUp: boolean): Status {
  return {
    state: "disconnected",
    mode: null,
    proxyId: null,
    proxyName: null,
    since: null,
    error: null,
    killSwitchActive: false,
    serviceInstalled: serviceUp,
    serviceRunning: serviceUp,
    exitIp: null,
    nextRotationAt: null,
    rotationError: null,
    rotating: false,
  };
}

/** Twelve well-known Android applications for the app picker. */
export const ANDROID_APPS = [
  { id: "com.android.chrome", label: "Chrome" },
  { id: "org.mozilla.firefox", label: "Firefox" },
  { id: "com.zing.zalo", label: "Zalo" },
  { id: "org.telegram.messenger", label: "Telegram" },
  { id: "com.facebook.katana", label: "Facebook" },
  { id: "com.facebook.orca", label: "Messenger" },
  { id: "com.google.android.youtube", label: "YouTube" },
  { id: "com.instagram.android", label: "Instagram" },
  { id: "com.spotify.music", label: "Spotify" },
  { id: "com.discord", label: "Discord" },
  { id: "com.shopee.vn", label: "Shopee" },
  { id: "com.ss.android.ugc.trill", label: "TikTok" },
];

export const RUNNING_APPS = [
  "brave", "chrome", "code", "discord", "firefox", "msedge", "nautilus", "spotify", "steam", "telegram-desktop",
  "thunderbird", "vlc",
];

export const RELEASE_NOTES = [
  "Bản 1.11.0 – thử nghiệm",
  "• Tự xoay proxy nhanh hơn khi mạng chậm",
  "• Sửa lỗi hiển thị thẻ <b>đậm</b> & ký tự đặc biệt",
  '• Tên nhóm có dấu "ngoặc kép" hiện đúng',
  "• Cải thiện nhỏ khác",
].join("\n");
