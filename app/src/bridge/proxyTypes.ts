// Records of the proxy list, connection and import commands (camelCase keys, as the commands answer them).

/** The most ids one bulk edit or copy takes, counted before repeats are dropped, and the refusal of more. */
export const MAX_CHOSEN = 10_000;
export const TOO_MANY_CHOSEN = `Chọn tối đa ${MAX_CHOSEN} proxy mỗi lần`;

export interface ProxyRow {
  id: number;
  name: string;
  kind: string;
  server: string;
  port: number;
  group: string | null;
  note: string | null;
  alive: boolean | null;
  latencyMs: number | null;
  exitIp: string | null;
  countryCode: string | null;
  checkedAt: number | null;
  hasIpChangeLink: boolean;
  ipChangeHost: string | null;
}

export interface ProxyFilter {
  search: string | null;
  group: string | null;
  alive: boolean | null;
}

export interface GroupCount {
  name: string;
  count: number;
}

export interface ProxyEdit {
  id: number;
  name: string;
  kind: string;
  server: string;
  port: number;
  username: string | null;
  hasPassword: boolean;
  group: string | null;
  note: string | null;
  advanced: boolean;
  hasIpChangeLink: boolean;
  ipChangeHost: string | null;
}

export interface PastedProxy {
  kind: string;
  server: string;
  port: number;
  username: string | null;
  password: string | null;
  name: string | null;
  advanced: boolean;
}

export interface ProxyForm {
  name: string | null;
  kind: "socks5" | "http" | "https";
  server: string;
  port: number;
  username: string | null;
  password: string | null;
  group: string | null;
  note: string | null;
}

export interface CheckItem {
  id: number;
  alive: boolean;
  latencyMs: number | null;
  exitIp: string | null;
  countryCode?: string | null;
}

export interface CurrentIp {
  ip: string | null;
  countryCode: string | null;
  country: string | null;
  city: string | null;
  org: string | null;
  error: string | null;
}

export interface Traffic {
  downBps: number;
  upBps: number;
  downTotal: number;
  upTotal: number;
}

export interface ImportReport {
  added: number;
  duplicates: number;
  errors: { line: number; text: string; reason: string }[];
}

/** How many refused entries an import report lists one by one; the rest are summed up in one closing entry, at the
 * first of them, whose reason is unlistedReason of their count. */
export const MAX_LISTED_REFUSALS = 10_000;
export const unlistedReason = (count: number) => `còn ${count} mục lỗi nữa không được liệt kê`;
export const UNLISTED_REASON = /^còn (\d+) mục lỗi nữa không được liệt kê$/;

export interface BulkEditReport {
  changed: number;
  skipped: number;
  duplicates: number;
  errors: { id: number; reason: string }[];
}

export interface BulkEdit {
  kind?: "socks5" | "http" | "https";
  port?: number;
  credentials?: { username: string | null; password: string | null };
  group?: { value: string | null };
  rename?: { prefix: string; start: number };
  ipChangeLink?: { value: string | null };
}
