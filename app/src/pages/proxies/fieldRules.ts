// Field rules of the proxy dialogs and the pieces of the records they send. Each error is a dictionary key.
import type { ProxyForm } from "../../bridge/proxyTypes";

export const PLAIN_KINDS = ["socks5", "http", "https"] as const;
export type PlainKind = (typeof PLAIN_KINDS)[number];
export type FormKind = PlainKind | "link";
export type FormMode = "add" | "edit" | "editAdvanced";

export const isPlainKind = (kind: unknown): kind is PlainKind => PLAIN_KINDS.includes(kind as PlainKind);

export function isLink(text: string): boolean {
  return /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(text.trim());
}

export function isValidHost(text: string): boolean {
  const host = text.trim();
  if (!host || [...host].length > 253 || /[\s/@?#]/.test(host)) return false;
  if (host.startsWith("[") || host.includes(":"))
    return /^\[?[0-9A-Fa-f:.]+\]?$/.test(host) && (host.match(/:/g)?.length ?? 0) >= 2;
  return /^[\p{L}\p{N}_.-]+$/u.test(host) && !/^[.-]/.test(host);
}

/** A pasted text that should be read as a whole proxy (a link, user:pass@host:port, host:port[:…]). */
export function looksLikeLine(text: string): boolean {
  const t = text.trim();
  if (!t || /\s/.test(t)) return false;
  if (isLink(t) || t.includes("@")) return true;
  const hostPort = /^[^:\s]+:[0-9]{1,5}(:.*)?$/;
  if (/^[0-9A-Fa-f:]+$/.test(t) && (t.match(/:/g)?.length ?? 0) >= 2 && !/^[^:\s]+:[0-9]{1,5}:/.test(t)) return false;
  return hostPort.test(t);
}

export function portError(text: string): string | null {
  if (text === "") return "pf.err.portRequired";
  if (!/^[0-9]{1,5}$/.test(text)) return "pf.err.port";
  const n = Number(text);
  return n >= 1 && n <= 65535 ? null : "pf.err.port";
}

export function validPort(text: string): number | null {
  return portError(text) === null ? Number(text) : null;
}

export function ipLinkError(text: string): string | null {
  if ([...text].length > 2048) return "ipLink.tooLong";
  if (text === "") return null;
  return /^https?:\/\/[^\s/?#]/i.test(text) && !/\s/.test(text) ? null : "ipLink.error";
}

export const digitsOnly = (text: string) => text.replace(/[^0-9]/g, "");

export interface FormValues {
  kind: FormKind;
  name: string;
  server: string;
  port: string;
  username: string;
  password: string;
  group: string;
  note: string;
  link: string;
  ipLink: string;
  clearPassword: boolean;
  clearIpLink: boolean;
}

export const EMPTY_FORM: FormValues = {
  kind: "socks5", name: "", server: "", port: "", username: "", password: "", group: "", note: "", link: "", ipLink: "",
  clearPassword: false, clearIpLink: false,
};

export type FieldName = "name" | "link" | "server" | "port" | "ipLink";
export const FIELD_ORDER: readonly FieldName[] = ["name", "link", "server", "port", "ipLink"];
export type FieldErrors = Partial<Record<FieldName, string>>;

export function fieldErrors(mode: FormMode, v: FormValues): FieldErrors {
  const errors: FieldErrors = {};
  const ip = v.clearIpLink ? null : ipLinkError(v.ipLink);
  if (ip) errors.ipLink = ip;
  if (mode === "editAdvanced") {
    if (!v.name.trim()) errors.name = "proxies.nameRequired";
    if (v.link.trim() && !isLink(v.link)) errors.link = "pf.err.link";
    return errors;
  }
  if (mode === "add" && v.kind === "link") {
    if (!v.link.trim()) errors.link = "pf.err.linkRequired";
    else if (!isLink(v.link)) errors.link = "pf.err.link";
    return errors;
  }
  if (!v.server.trim()) errors.server = "pf.err.serverRequired";
  else if (!isValidHost(v.server)) errors.server = "pf.err.server";
  const port = portError(v.port);
  if (port) errors.port = port;
  return errors;
}

const orNull = (text: string) => text.trim() || null;

export function stripBrackets(server: string): string {
  const s = server.trim();
  return s.startsWith("[") && s.endsWith("]") ? s.slice(1, -1) : s;
}

export function buildProxyForm(mode: FormMode, v: FormValues): ProxyForm {
  return {
    name: orNull(v.name),
    kind: isPlainKind(v.kind) ? v.kind : "socks5",
    server: stripBrackets(v.server),
    port: validPort(v.port) ?? 0,
    username: orNull(v.username),
    password: mode === "edit" && v.clearPassword ? "" : v.password === "" ? null : v.password,
    group: orNull(v.group),
    note: orNull(v.note),
  };
}

/** undefined: leave the IP-change link alone; null: remove it; a text: set it. */
export function ipLinkChange(v: FormValues): string | null | undefined {
  if (v.clearIpLink) return null;
  const link = v.ipLink.trim();
  return link ? link : undefined;
}

export function editParamsChanged(
  record: { kind: string; server: string; port: number; username: string | null },
  form: ProxyForm,
): boolean {
  return (
    form.kind !== record.kind || form.server !== record.server || form.port !== record.port ||
    form.username !== (record.username ?? null) || form.password !== null
  );
}
