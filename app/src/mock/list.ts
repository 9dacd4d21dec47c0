// The proxy list commands of the simulation: reading and filtering, groups, import, add, edit, bulk edit, copy,
// delete and the IP-change link.
import { KIND_LABELS, hostPort } from "../format/format";
import { checkIpChangeLink, compareVi, fold, parseLine, PORT_TEXT } from "./algorithms";
import { MAX_CHOSEN, MAX_LISTED_REFUSALS, TOO_MANY_CHOSEN, unlistedReason } from "../bridge/proxyTypes";
import type { MockProxy } from "./data";
import { NOT_FOUND, findProxy, ipLinkFields, row, setStatus, strOrNull, wait, type Args, type Commands, type World } from "./world";

const PLAIN = ["http", "https", "socks5"];
const UNRECOGNISED = "Không nhận ra định dạng (cần ip:cổng, ip:cổng:user:pass hoặc link).";
const LINK_SCHEMES = /^(ss|ssr|vmess|vless|trojan|hysteria2|hy2|tuic|socks|socks5|http|https):\/\/\S+$/i;
/** The error scenario fails the reading commands with their texts. */
export const failInErrorScenario = (w: World, text: string) => {
  if (w.scenario === "error") throw text;
};
const STORE_FAILED = "Không đọc được kho proxy: tệp dữ liệu đang bị chương trình khác mở.";

function filterProxies(w: World, filter: Record<string, unknown>) {
  const words = fold(typeof filter.search === "string" ? filter.search : "").split(/\s+/).filter(Boolean);
  const group = typeof filter.group === "string" ? filter.group : "";
  const code = typeof filter.countryCode === "string" ? filter.countryCode.trim().toUpperCase() : "";
  const alive = typeof filter.alive === "boolean" ? filter.alive : null;
  return w.proxies.filter((p) => {
    if (group && p.group !== group) return false;
    if (alive !== null && p.alive !== alive) return false;
    if (code && (p.countryCode ?? "").toUpperCase() !== code) return false;
    if (words.length === 0) return true;
    const hay = fold(
      [p.name, p.server, `${p.server}:${p.port}`, p.group ?? "", p.note ?? "", p.exitIp ?? "", p.countryCode ?? "", KIND_LABELS[p.kind] ?? ""].join(" "),
    );
    return words.every((word) => hay.includes(word));
  });
}

function duplicateOf(w: World, kind: string, server: string, port: number, username: string | null, exceptId?: number) {
  const plain = PLAIN.includes(kind);
  return w.proxies.find(
    (p) =>
      p.id !== exceptId && p.kind === kind && p.server.toLowerCase() === server.toLowerCase() && p.port === port &&
      (!plain || (w.credentials.get(p.id)?.username ?? null) === (username || null)),
  );
}

function refuseDuplicate(w: World, kind: string, server: string, port: number, username: string | null, exceptId?: number) {
  const dup = duplicateOf(w, kind, server, port, username, exceptId);
  if (dup) throw `Proxy này đã có trong danh sách (${dup.name}).`;
}

function checkForm(form: Args["form"] = {}): { kind: string; server: string; port: number; name: string | null } {
  const server = typeof form.server === "string" ? form.server.trim() : "";
  if (!server || /[\s/@]/.test(server)) throw "Máy chủ không hợp lệ: chỉ ghi tên miền hoặc IP.";
  const port = Number(form.port);
  if (!Number.isInteger(port) || port < 1 || port > 65535) throw PORT_TEXT;
  const kind = String(form.kind);
  if (!PLAIN.includes(kind)) throw "Kiểu proxy không hợp lệ.";
  const name = strOrNull(form.name);
  if (name && [...name].length > 100) throw "Tên quá dài (tối đa 100 ký tự).";
  return { kind, server, port, name };
}

const UNCHECKED = { alive: null, latencyMs: null, exitIp: null, checkedAt: null } as const;

function shareLine(w: World, p: MockProxy): string {
  const address = hostPort(p.server, p.port);
  const name = encodeURIComponent(p.name);
  if (PLAIN.includes(p.kind)) {
    const c = w.credentials.get(p.id);
    const user = c ? encodeURIComponent(c.username) + (c.password !== null ? ":" + encodeURIComponent(c.password) : "") + "@" : "";
    return `${p.kind}://${user}${address}#${name}`;
  }
  const scheme = p.kind === "shadowsocks" ? "ss" : p.kind;
  return `${scheme}://an-bot-mat@${address}#${name}`;
}

const lineKind = (scheme: string) => ({ ss: "shadowsocks", hy2: "hysteria2", socks: "socks5" } as Record<string, string>)[scheme] ?? scheme;

function checkPortText(text: string): number {
  const port = Number(text);
  if (!(port >= 1 && port <= 65535)) throw PORT_TEXT;
  return port;
}

function importText(w: World, text: string, group: string | null, defaultPlain: string) {
  let added = 0;
  let duplicates = 0;
  const errors: { line: number; text: string; reason: string }[] = [];
  let unlisted = 0;
  let closing = null as { line: number; text: string } | null;
  const add = (kind: string, server: string, port: number, name?: string) => {
    if (w.proxies.some((p) => p.kind === kind && p.server.toLowerCase() === server.toLowerCase() && p.port === port)) {
      duplicates += 1;
      return;
    }
    const id = w.nextId++;
    w.proxies.push({ id, name: name ?? hostPort(server, port), kind, server, port, group, note: null, countryCode: null, ...UNCHECKED });
    added += 1;
  };
  let inWireGuard = false;
  text.split(/\r\n|\r|\n/).forEach((raw, index) => {
    const line = raw.trim();
    if (!line || line.startsWith("#") || line.startsWith("//")) return;
    if (/^\[interface\]$/i.test(line)) {
      const id = w.nextId;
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
        const found = /@?\[?([A-Za-z0-9.-]+|[0-9a-fA-F:]+)\]?:([0-9]+)/.exec(line.slice(scheme.length + 3));
        if (found) add(lineKind(scheme), found[1], checkPortText(found[2]));
        else add(lineKind(scheme), `gen${w.nextId}.proxy-demo.example`, 443);
        return;
      }
      const parsed = parseLine(line, defaultPlain);
      if (parsed.advanced) throw UNRECOGNISED;
      add(defaultPlain, parsed.server, parsed.port);
    } catch (reason) {
      const why = reason === PORT_TEXT || (typeof reason === "string" && reason.startsWith("Chưa hỗ trợ")) ? (reason as string) : UNRECOGNISED;
      // As the back end: the first refusals listed, the rest summed up in one closing entry at the first of them.
      if (errors.length < MAX_LISTED_REFUSALS) errors.push({ line: index + 1, text: [...line].slice(0, 80).join(""), reason: why });
      else if (unlisted++ === 0) closing = { line: index + 1, text: [...line].slice(0, 80).join("") };
    }
  });
  if (closing) errors.push({ ...closing, reason: unlistedReason(unlisted) });
  return { added, duplicates, errors };
}

function bulkEdit(w: World, ids: number[], edit: NonNullable<Args["edit"]>) {
  if (ids.length > MAX_CHOSEN) throw TOO_MANY_CHOSEN;
  const link = edit.ipChangeLink ? checkIpChangeLink(edit.ipChangeLink.value) : undefined;
  const report = { changed: 0, skipped: 0, duplicates: 0, errors: [] as { id: number; reason: string }[] };
  const found: MockProxy[] = [];
  for (const id of ids) {
    const p = w.proxies.find((x) => x.id === id);
    if (p) found.push(p);
    else report.errors.push({ id, reason: NOT_FOUND });
  }
  found.forEach((p, position) => {
    const plain = PLAIN.includes(p.kind);
    const next = { ...p };
    let changed = false;
    if (edit.kind && plain && edit.kind !== p.kind) {
      next.kind = edit.kind;
      changed = true;
    }
    if (edit.credentials && plain) changed = true;
    if (typeof edit.port === "number" && edit.port !== p.port) {
      next.port = edit.port;
      changed = true;
    }
    if (edit.group) {
      next.group = strOrNull(edit.group.value);
      changed = true;
    }
    if (edit.rename) {
      next.name = `${edit.rename.prefix}${Number(edit.rename.start) + position}`;
      changed = true;
    }
    if (edit.ipChangeLink) changed = true;
    if (!changed) return void (report.skipped += 1);
    if (duplicateOf(w, next.kind, next.server, next.port, w.credentials.get(p.id)?.username ?? null, p.id))
      return void (report.duplicates += 1);
    if (next.kind !== p.kind || next.port !== p.port) Object.assign(next, UNCHECKED);
    Object.assign(p, next);
    if (edit.credentials && plain) {
      const username = strOrNull(edit.credentials.username);
      if (username) w.credentials.set(p.id, { username, password: edit.credentials.password ?? null });
      else w.credentials.delete(p.id);
    }
    if (edit.ipChangeLink) {
      if (link) w.ipLinks.set(p.id, link);
      else w.ipLinks.delete(p.id);
    }
    report.changed += 1;
  });
  return report;
}

export function listCommands(w: World): Commands {
  return {
    list_proxies: (a) => {
      failInErrorScenario(w, STORE_FAILED);
      return filterProxies(w, a.filter ?? {}).map((p) => row(w, p));
    },
    // The simulation keeps no revision, so the page reads its list whole each time and never asks these.
    proxy_changes: () => ({ revision: 0, whole: true, ids: [] }),
    proxy_rows: (a) => {
      const ids = new Set(a.ids ?? []);
      return w.proxies.filter((p) => ids.has(p.id)).map((p) => row(w, p));
    },
    proxy_count: () => {
      failInErrorScenario(w, STORE_FAILED);
      return w.proxies.length;
    },
    groups: () => {
      failInErrorScenario(w, "Không đọc được danh sách nhóm.");
      const counts = new Map<string, number>();
      for (const p of w.proxies) if (p.group) counts.set(p.group, (counts.get(p.group) ?? 0) + 1);
      return [...counts].map(([name, count]) => ({ name, count })).sort((x, y) => compareVi(x.name, y.name));
    },
    import_proxies: async (a) => {
      await wait(600);
      return importText(w, String(a.text ?? ""), strOrNull(a.group), a.defaultPlain === "http" ? "http" : "socks5");
    },
    update_proxy: (a) => {
      const p = findProxy(w, a.id);
      const name = strOrNull(a.name);
      if (!name) throw "Tên không được để trống.";
      p.name = name;
      p.group = strOrNull(a.group);
      p.note = strOrNull(a.note);
      if (w.status.proxyId === p.id) setStatus(w, { proxyName: name });
      return null;
    },
    get_proxy_edit: (a) => {
      failInErrorScenario(w, STORE_FAILED);
      const p = findProxy(w, a.id);
      const c = w.credentials.get(p.id);
      return {
        id: p.id, name: p.name, kind: p.kind, server: p.server, port: p.port, username: c?.username ?? null,
        hasPassword: !!c?.password, group: p.group, note: p.note, advanced: !PLAIN.includes(p.kind), ...ipLinkFields(w, p.id),
      };
    },
    parse_proxy_line: (a) => parseLine(String(a.line ?? ""), a.defaultPlain === "http" ? "http" : "socks5"),
    add_proxy: (a) => {
      const form = a.form ?? {};
      const { kind, server, port, name } = checkForm(form);
      const username = strOrNull(form.username);
      refuseDuplicate(w, kind, server, port, username);
      const p: MockProxy = {
        id: w.nextId++, name: name ?? `${kind} ${hostPort(server, port)}`, kind, server, port, group: strOrNull(form.group),
        note: strOrNull(form.note), countryCode: null, ...UNCHECKED,
      };
      w.proxies.push(p);
      if (username) w.credentials.set(p.id, { username, password: typeof form.password === "string" && form.password ? form.password : null });
      return row(w, p);
    },
    add_proxy_link: (a) => {
      const parsed = parseLine(String(a.link ?? ""), "socks5");
      refuseDuplicate(w, parsed.kind, parsed.server, parsed.port, parsed.username);
      const p: MockProxy = {
        id: w.nextId++, name: strOrNull(a.name) ?? parsed.name ?? hostPort(parsed.server, parsed.port), kind: parsed.kind,
        server: parsed.server, port: parsed.port, group: strOrNull(a.group), note: strOrNull(a.note), countryCode: null, ...UNCHECKED,
      };
      w.proxies.push(p);
      if (!parsed.advanced && parsed.username) w.credentials.set(p.id, { username: parsed.username, password: parsed.password });
      return row(w, p);
    },
    edit_proxy: (a) => {
      const p = findProxy(w, a.id);
      if (!PLAIN.includes(p.kind)) throw "Proxy loại này chỉ sửa được tên, nhóm, ghi chú hoặc thay bằng link mới.";
      const form = a.form ?? {};
      const { kind, server, port, name } = checkForm(form);
      const username = strOrNull(form.username);
      refuseDuplicate(w, kind, server, port, username, p.id);
      const identity = p.kind !== kind || p.server !== server || p.port !== port;
      Object.assign(p, { kind, server, port, name: name ?? p.name, group: strOrNull(form.group), note: strOrNull(form.note) });
      if (identity) Object.assign(p, UNCHECKED);
      const old = w.credentials.get(p.id);
      const password = form.password === null || form.password === undefined ? old?.password ?? null : form.password || null;
      if (username) w.credentials.set(p.id, { username, password });
      else w.credentials.delete(p.id);
      return row(w, p);
    },
    replace_proxy_link: (a) => {
      const p = findProxy(w, a.id);
      const parsed = parseLine(String(a.link ?? ""), "socks5");
      refuseDuplicate(w, parsed.kind, parsed.server, parsed.port, parsed.username, p.id);
      Object.assign(p, { kind: parsed.kind, server: parsed.server, port: parsed.port, ...UNCHECKED });
      if (!parsed.advanced && parsed.username) w.credentials.set(p.id, { username: parsed.username, password: parsed.password });
      else w.credentials.delete(p.id);
      return row(w, p);
    },
    bulk_edit_proxies: (a) => bulkEdit(w, a.ids ?? [], a.edit ?? {}),
    copy_proxies: (a) => {
      if ((a.ids ?? []).length > MAX_CHOSEN) throw TOO_MANY_CHOSEN;
      const ids = new Set(a.ids ?? []);
      const lines = w.proxies.filter((p) => ids.has(p.id)).map((p) => shareLine(w, p));
      w.clipboard = lines.join("\n");
      void navigator.clipboard?.writeText(w.clipboard).catch(() => undefined);
      return lines.length;
    },
    delete_proxies: (a) => {
      const ids = new Set(a.ids ?? []);
      if (w.status.state !== "disconnected" && w.status.proxyId !== null && ids.has(w.status.proxyId))
        throw "Không xoá được proxy đang dùng. Hãy ngắt kết nối trước.";
      const before = w.proxies.length;
      w.proxies = w.proxies.filter((p) => !ids.has(p.id));
      for (const id of ids) {
        w.credentials.delete(id);
        w.ipLinks.delete(id);
      }
      return before - w.proxies.length;
    },
    delete_dead_proxies: () => {
      const inUse = w.status.state !== "disconnected" ? w.status.proxyId : null;
      const dead = w.proxies.filter((p) => p.alive === false && p.id !== inUse);
      const keptInUse = w.proxies.some((p) => p.alive === false && p.id === inUse);
      w.proxies = w.proxies.filter((p) => !dead.includes(p));
      if (dead.some((p) => p.id === w.settings.lastProxyId)) w.settings = { ...w.settings, lastProxyId: null };
      return { deleted: dead.length, keptInUse };
    },
    set_ip_change_link: (a) => {
      const p = findProxy(w, a.id);
      const link = checkIpChangeLink(a.link);
      if (link) w.ipLinks.set(p.id, link);
      else w.ipLinks.delete(p.id);
      return row(w, p);
    },
  };
}
