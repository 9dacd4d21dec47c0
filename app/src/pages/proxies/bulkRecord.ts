// The bulk-edit record built from the ticked rows, its page-side checks and the preview of new names.
import type { BulkEdit, BulkEditReport } from "../../bridge/proxyTypes";
import type { ToastKind } from "../../state/AppContext";
import { ipLinkError, portError, type PlainKind } from "./fieldRules";

export interface BulkValues {
  kindOn: boolean;
  kind: PlainKind;
  portOn: boolean;
  port: string;
  credOn: boolean;
  username: string;
  password: string;
  groupOn: boolean;
  group: string;
  renameOn: boolean;
  prefix: string;
  start: string;
  ipLinkOn: boolean;
  ipLink: string;
}

export const BULK_START: BulkValues = {
  kindOn: false, kind: "socks5", portOn: false, port: "", credOn: false, username: "", password: "", groupOn: false,
  group: "", renameOn: false, prefix: "", start: "1", ipLinkOn: false, ipLink: "",
};

export type BulkErrorKey = "port" | "prefix" | "start" | "ipLink" | "none";
export type BulkErrors = Partial<Record<BulkErrorKey, string>>;

/** Trimmed, with one blank after a final letter or digit so the numbers stand apart. */
export function normalisePrefix(prefix: string): string {
  const t = prefix.trim();
  return /[\p{L}\p{N}]$/u.test(t) ? t + " " : t;
}

export function startError(text: string): string | null {
  return /^[0-9]{1,7}$/.test(text) && Number(text) <= 1_000_000 ? null : "pf.err.start";
}

export function bulkRecord(v: BulkValues): { record: BulkEdit | null; errors: BulkErrors } {
  const record: BulkEdit = {};
  const errors: BulkErrors = {};
  if (v.kindOn) record.kind = v.kind;
  if (v.portOn) {
    const e = portError(v.port);
    if (e) errors.port = e;
    else record.port = Number(v.port);
  }
  if (v.credOn) record.credentials = { username: v.username.trim() || null, password: v.password === "" ? null : v.password };
  if (v.groupOn) record.group = { value: v.group.trim() || null };
  if (v.renameOn) {
    const prefix = normalisePrefix(v.prefix);
    if (!prefix) errors.prefix = "pf.err.prefixRequired";
    const start = startError(v.start);
    if (start) errors.start = start;
    if (prefix && !start) record.rename = { prefix, start: Number(v.start) };
  }
  if (v.ipLinkOn) {
    const e = ipLinkError(v.ipLink);
    if (e) errors.ipLink = e;
    else record.ipChangeLink = { value: v.ipLink.trim() || null };
  }
  const anyOn = v.kindOn || v.portOn || v.credOn || v.groupOn || v.renameOn || v.ipLinkOn;
  if (!anyOn) errors.none = "bulk.err.nothing";
  return { record: Object.keys(errors).length ? null : record, errors };
}

export function renamePreview(prefix: string, start: number, count: number): string {
  const names = Array.from({ length: Math.min(3, count) }, (_, i) => `${prefix}${start + i}`);
  return names.join(", ") + (count > 3 ? ", …" : "");
}

export function bulkFinished(report: BulkEditReport): boolean {
  return report.skipped === 0 && report.duplicates === 0 && report.errors.length === 0;
}

export function bulkToastKind(report: BulkEditReport): ToastKind {
  if (report.changed > 0 && bulkFinished(report)) return "success";
  if (report.changed === 0 && report.errors.length > 0) return "error";
  return "info";
}
