// Pure pieces of the simulation: proxy choice, lock back-off, versions, line reading, search folding.
import type { PastedProxy } from "../bridge/proxyTypes";
import { compareVersions } from "../state/version";
import type { MockProxy } from "./data";
import type { Random } from "./random";

export function mockNext(
  list: readonly MockProxy[],
  currentId: number | null,
  skipDead: boolean,
  order: "sequential" | "random",
  random: Random,
): MockProxy | null {
  const usable = (p: MockProxy) => p.id !== currentId && !(skipDead && p.alive === false);
  if (order === "random") {
    const candidates = list.filter(usable);
    return candidates.length === 0 ? null : candidates[Math.floor(random() * candidates.length)];
  }
  const at = list.findIndex((p) => p.id === currentId);
  for (let step = 1; step <= list.length; step++) {
    const p = list[(at + step + list.length) % list.length];
    if (usable(p)) return p;
  }
  return null;
}

/** Seconds of wait after so many wrong passwords in a row: none below 5, then 30 doubling up to 900. */
export function mockWaitAfter(failures: number): number {
  if (failures < 5) return 0;
  return Math.min(30 * 2 ** Math.min(failures - 5, 16), 900);
}

export function mockLatest(version: string): string {
  if (compareVersions("1.3.0", version) > 0) return "1.3.0";
  const [major, minor] = version.split(".").map(Number);
  return `${major}.${minor + 1}.0`;
}

const SCHEMES: Readonly<Record<string, string>> = {
  ss: "shadowsocks", vmess: "vmess", vless: "vless", trojan: "trojan", hysteria2: "hysteria2", hy2: "hysteria2",
  tuic: "tuic", wireguard: "wireguard", wg: "wireguard", socks: "socks5", socks5: "socks5", http: "http",
  https: "https",
};
const PLAIN = new Set(["http", "https", "socks5"]);
const FORMAT_TEXT =
  "Không nhận ra định dạng (cần ip:cổng, ip:cổng:user:pass, user:pass@ip:cổng hoặc link).";
export const PORT_TEXT = "Cổng phải từ 1 đến 65535.";

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function checkPort(text: string): number {
  const port = /^[0-9]{1,5}$/.test(text) ? Number(text) : NaN;
  if (!(port >= 1 && port <= 65535)) throw PORT_TEXT;
  return port;
}

function hostPort(text: string): { server: string; port: string } | null {
  const bracket = /^\[([^\]]+)\]:([^:]*)$/.exec(text);
  if (bracket) return { server: bracket[1], port: bracket[2] };
  const plain = /^([^:\s]+):([^:]*)$/.exec(text);
  return plain ? { server: plain[1], port: plain[2] } : null;
}

/** Reads one proxy line or share link; throws the Vietnamese refusal. */
export function parseLine(text: string, defaultKind: string): PastedProxy {
  const line = text.trim();
  if (!line) throw "Chưa có nội dung để đọc.";
  const link = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/(.*)$/.exec(line);
  if (link) {
    const scheme = link[1].toLowerCase();
    const kind = SCHEMES[scheme];
    if (!kind) throw `Chưa hỗ trợ loại ${scheme.toUpperCase()}.`;
    const rest = link[2];
    const hash = rest.indexOf("#");
    const name = hash >= 0 ? decode(rest.slice(hash + 1)) || null : null;
    const authority = rest.split(/[/?#]/, 1)[0];
    const at = authority.lastIndexOf("@");
    const userInfo = at >= 0 ? authority.slice(0, at) : "";
    const hp = hostPort(at >= 0 ? authority.slice(at + 1) : authority);
    if (!hp || !hp.server || !hp.port) throw "Link thiếu máy chủ hoặc cổng.";
    const port = checkPort(hp.port);
    let username: string | null = null;
    let password: string | null = null;
    if (PLAIN.has(kind) && userInfo) {
      const colon = userInfo.indexOf(":");
      username = decode(colon >= 0 ? userInfo.slice(0, colon) : userInfo);
      password = colon >= 0 ? decode(userInfo.slice(colon + 1)) : null;
    }
    return { kind, server: hp.server, port, username, password, name, advanced: !PLAIN.has(kind) };
  }
  const withUser = /^([^:@\s]+):([^@\s]*)@([^@\s]+)$/.exec(line);
  if (withUser) {
    const hp = hostPort(withUser[3]);
    if (!hp) throw FORMAT_TEXT;
    return { kind: defaultKind, server: hp.server, port: checkPort(hp.port), username: withUser[1], password: withUser[2], name: null, advanced: false };
  }
  const parts = line.split(":");
  if ((parts.length === 2 || parts.length === 4) && parts.every((p) => p !== "" && !/\s/.test(p))) {
    return {
      kind: defaultKind,
      server: parts[0],
      port: checkPort(parts[1]),
      username: parts[2] ?? null,
      password: parts[3] ?? null,
      name: null,
      advanced: false,
    };
  }
  throw FORMAT_TEXT;
}

/** Search folding: accents removed, đ → d, lower case, trimmed. */
export function fold(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/đ/g, "d")
    .replace(/Đ/g, "D")
    .toLowerCase()
    .trim();
}

const collator = new Intl.Collator("vi");

export function sortApps<T extends { id: string; label: string }>(apps: readonly T[]): T[] {
  return [...apps].sort((a, b) => collator.compare(a.label, b.label) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export function compareVi(a: string, b: string): number {
  return collator.compare(a, b);
}

/** The IP-change link check; gives the trimmed link, or null to remove it. */
export function checkIpChangeLink(link: string | null | undefined): string | null {
  const value = (link ?? "").trim();
  if (!value) return null;
  if ([...value].length > 2048) throw "Link đổi IP dài quá 2048 ký tự";
  if (!/^https?:\/\/[^/?#\s]+/i.test(value) || /\s/.test(value)) throw "Link đổi IP phải bắt đầu bằng http:// hoặc https://";
  return value;
}
