import { describe, expect, it } from "vitest";
import { ProxyRows } from "../../src/bridge/proxyRows";
import type { ProxyRow } from "../../src/bridge/proxyTypes";
import { MAX_IMPORT_TEXT, appendFileText, lineCount, overTextLimit } from "../../src/pages/import/importText";
import { countdown, killChip, proxyChoice } from "../../src/pages/home/homeState";
import { BULK_START, bulkRecord, bulkToastKind, normalisePrefix, renamePreview } from "../../src/pages/proxies/bulkRecord";
import {
  EMPTY_FORM, buildProxyForm, editParamsChanged, fieldErrors, ipLinkChange, ipLinkError, isLink, isValidHost, looksLikeLine,
  portError,
} from "../../src/pages/proxies/fieldRules";
import {
  applyCheckItem, buildFilter, deadCount, filterActive, nameLookup, pageAfterSizeChange, selectedInRows,
} from "../../src/pages/proxies/listState";
import { paginate } from "../../src/format/pageSize";
import { NO_SELECTION, ascending, withIds } from "../../src/pages/proxies/selection";

const row = (id: number, alive: boolean | null = true, extra: Partial<ProxyRow> = {}): ProxyRow => ({
  id, name: `P${id}`, kind: "socks5", server: `10.0.0.${id}`, port: 1080, group: null, note: null, alive, latencyMs: null,
  exitIp: null, countryCode: null, checkedAt: null, hasIpChangeLink: false, ipChangeHost: null, ...extra,
});

describe("field rules", () => {
  it.each([
    ["vmess://abc", true], ["  SOCKS5://h:1", true], ["git+ssh://x", true], ["1vmess://x", false], ["vmess:/x", false], ["", false],
  ])("isLink(%j) = %j", (text, want) => expect(isLink(text)).toBe(want));

  it.each([
    ["example.com", true], ["máy-chủ.vn", true], ["203.0.113.5", true], ["[2001:db8::1]", true], ["2001:db8::1", true],
    ["fe80:1", false], ["-bad.example", false], [".bad", false], ["a b", false], ["user@host", false], ["h/x", false],
    ["x".repeat(254), false], ["", false],
  ])("isValidHost(%j) = %j", (text, want) => expect(isValidHost(text)).toBe(want));

  it.each([
    ["1.2.3.4:8080", true], ["1.2.3.4:8080:u:p", true], ["u:p@1.2.3.4:80", true], ["vless://x@y:1", true],
    ["2001:db8::1", false], ["dead:beef::1", false], ["abcd:1080:user:pw", true], ["host", false], ["a b:1", false],
    ["1.2.3.4:123456", false], ["", false],
  ])("looksLikeLine(%j) = %j", (text, want) => expect(looksLikeLine(text)).toBe(want));

  it.each([
    ["", "pf.err.portRequired"], ["0", "pf.err.port"], ["65536", "pf.err.port"], ["1", null], ["65535", null], ["123456", "pf.err.port"],
  ])("portError(%j) = %j", (text, want) => expect(portError(text)).toBe(want));

  it.each([
    ["", null], ["https://x.example/a?b", null], ["HTTP://x", null], ["ftp://x", "ipLink.error"], ["https://", "ipLink.error"],
    ["https:///x", "ipLink.error"], ["https://a b", "ipLink.error"], ["https://" + "é".repeat(2041), "ipLink.tooLong"],
    ["https://" + "é".repeat(2040), null],
  ])("ipLinkError(%j) = %j", (text, want) => expect(ipLinkError(text)).toBe(want));

  it("applies the rules of each mode", () => {
    expect(fieldErrors("add", EMPTY_FORM)).toEqual({ server: "pf.err.serverRequired", port: "pf.err.portRequired" });
    expect(fieldErrors("add", { ...EMPTY_FORM, kind: "link" })).toEqual({ link: "pf.err.linkRequired" });
    expect(fieldErrors("add", { ...EMPTY_FORM, kind: "link", link: "nope" })).toEqual({ link: "pf.err.link" });
    expect(fieldErrors("editAdvanced", { ...EMPTY_FORM, link: "x", ipLink: "ftp://" })).toEqual({
      name: "proxies.nameRequired", link: "pf.err.link", ipLink: "ipLink.error",
    });
    expect(fieldErrors("edit", { ...EMPTY_FORM, server: "a@b", port: "80", ipLink: "bad", clearIpLink: true })).toEqual({
      server: "pf.err.server",
    });
  });

  it("builds the proxy form and the IP-link change", () => {
    const v = { ...EMPTY_FORM, kind: "http" as const, name: " A ", server: " [2001:db8::1] ", port: "8080", username: " u ", password: " p ", group: " ", note: "n" };
    expect(buildProxyForm("add", v)).toEqual({
      name: "A", kind: "http", server: "2001:db8::1", port: 8080, username: "u", password: " p ", group: null, note: "n",
    });
    expect(buildProxyForm("edit", { ...v, password: "" }).password).toBeNull();
    expect(buildProxyForm("edit", { ...v, clearPassword: true }).password).toBe("");
    expect(buildProxyForm("add", { ...v, clearPassword: true }).password).toBe(" p ");
    expect(buildProxyForm("add", { ...v, kind: "link", port: "x" })).toMatchObject({ kind: "socks5", port: 0 });
    expect(ipLinkChange({ ...EMPTY_FORM, ipLink: " https://a " })).toBe("https://a");
    expect(ipLinkChange({ ...EMPTY_FORM, ipLink: "https://a", clearIpLink: true })).toBeNull();
    expect(ipLinkChange(EMPTY_FORM)).toBeUndefined();
    const record = { kind: "http", server: "h", port: 80, username: null };
    const form = buildProxyForm("edit", { ...EMPTY_FORM, kind: "http", server: "h", port: "80" });
    expect(editParamsChanged(record, form)).toBe(false);
    expect(editParamsChanged(record, { ...form, password: "" })).toBe(true);
    expect(editParamsChanged(record, { ...form, username: "u" })).toBe(true);
  });
});

describe("bulk edit record", () => {
  it.each([
    ["VN", "VN "], [" VN-", "VN-"], ["Nhóm ạ", "Nhóm ạ "], ["東京", "東京 "], ["  ", ""], ["x_", "x_"],
  ])("normalisePrefix(%j) = %j", (text, want) => expect(normalisePrefix(text)).toBe(want));

  it("holds only the ticked changes", () => {
    expect(bulkRecord(BULK_START)).toEqual({ record: null, errors: { none: "bulk.err.nothing" } });
    expect(bulkRecord({ ...BULK_START, groupOn: true, group: "  " }).record).toEqual({ group: { value: null } });
    expect(bulkRecord({ ...BULK_START, credOn: true }).record).toEqual({ credentials: { username: null, password: null } });
    expect(bulkRecord({ ...BULK_START, kindOn: true, kind: "https", portOn: true, port: "8080", ipLinkOn: true, ipLink: "https://x" }).record).toEqual({
      kind: "https", port: 8080, ipChangeLink: { value: "https://x" },
    });
    expect(bulkRecord({ ...BULK_START, renameOn: true, prefix: "VN", start: "0" }).record).toEqual({ rename: { prefix: "VN ", start: 0 } });
  });

  it.each([
    [{ portOn: true, port: "" }, { port: "pf.err.portRequired" }],
    [{ portOn: true, port: "70000" }, { port: "pf.err.port" }],
    [{ renameOn: true, prefix: " ", start: "1000001" }, { prefix: "pf.err.prefixRequired", start: "pf.err.start" }],
    [{ renameOn: true, prefix: "a", start: "" }, { start: "pf.err.start" }],
    [{ ipLinkOn: true, ipLink: "ftp://x" }, { ipLink: "ipLink.error" }],
  ])("refuses %j", (patch, errors) => expect(bulkRecord({ ...BULK_START, ...patch })).toEqual({ record: null, errors }));

  it("previews new names and picks the toast kind", () => {
    expect(renamePreview("VN ", 1, 5)).toBe("VN 1, VN 2, VN 3, …");
    expect(renamePreview("A-", 9, 2)).toBe("A-9, A-10");
    expect(bulkToastKind({ changed: 2, skipped: 0, duplicates: 0, errors: [] })).toBe("success");
    expect(bulkToastKind({ changed: 0, skipped: 0, duplicates: 0, errors: [] })).toBe("info");
    expect(bulkToastKind({ changed: 0, skipped: 0, duplicates: 0, errors: [{ id: 1, reason: "x" }] })).toBe("error");
    expect(bulkToastKind({ changed: 3, skipped: 0, duplicates: 1, errors: [] })).toBe("info");
  });
});

describe("proxy list", () => {
  it("builds the filter sent", () => {
    expect(buildFilter("  ", "", "all")).toEqual({ search: null, group: null, alive: null });
    expect(buildFilter(" ab ", "G", "dead")).toEqual({ search: "ab", group: "G", alive: false });
    expect(filterActive(buildFilter("", "", "alive"))).toBe(true);
    expect(filterActive(buildFilter(" ", "", "all"))).toBe(false);
  });

  it("pages 120 rows and keeps the first row in view on a size change", () => {
    const rows = Array.from({ length: 120 }, (_, i) => i);
    const last = paginate(rows, 3, 50);
    expect([last.page, last.pages, last.start + 1, last.start + last.items.length]).toEqual([3, 3, 101, 120]);
    expect(pageAfterSizeChange(last.start, 20, 120)).toBe(6);
    expect(pageAfterSizeChange(last.start, "all", 120)).toBe(1);
  });

  it("patches a checked row and counts dead rows", () => {
    const rows = ProxyRows.of([row(1, null, { countryCode: "VN" }), row(2)]);
    const second = rows.at(1);
    const patched = applyCheckItem(rows, { id: 1, alive: false, latencyMs: null, exitIp: null }, 99);
    expect(patched.at(0)).toMatchObject({ alive: false, countryCode: "VN", checkedAt: 99 });
    expect(patched.at(1)).toBe(second);
    expect(patched).not.toBe(rows);
    expect(applyCheckItem(rows, { id: 1, alive: true, latencyMs: 5, exitIp: "1.1.1.1", countryCode: "JP" }, 1).at(0).countryCode).toBe("JP");
    expect(applyCheckItem(rows, { id: 9, alive: true, latencyMs: 5, exitIp: null }, 1)).toBe(rows);
    expect(deadCount(ProxyRows.of([row(1, false), row(2, false)]), 2)).toEqual({ count: 1, keepsActive: true });
    expect(deadCount(ProxyRows.of([row(1, false)]), 1)).toEqual({ count: 0, keepsActive: true });
    expect(deadCount(ProxyRows.of([row(1, false)]), null)).toEqual({ count: 1, keepsActive: false });
    expect(selectedInRows(ProxyRows.of([row(3), row(1), row(2)]), withIds(NO_SELECTION, ascending([2, 3, 9])))).toEqual([3, 2]);
  });

  it("looks names up by id over the rows it was given", () => {
    const nameOf = nameLookup(ProxyRows.of([row(3), row(1)]));
    expect([nameOf(1), nameOf(3), nameOf(9)]).toEqual(["P1", "P3", undefined]);
    expect(nameLookup(ProxyRows.of([]))(1)).toBeUndefined();
  });
});

describe("home", () => {
  const list = ProxyRows.of([row(1, false), row(2, null), row(3)]);
  it.each([
    [null, null, null, null, { id: null, auto: true }],
    [list, 3, 2, 1, { id: 3, auto: false }],
    [list, 9, 2, 1, { id: 2, auto: false }],
    [list, null, null, 1, { id: 1, auto: false }],
    [list, null, null, 77, { id: 2, auto: true }],
    [ProxyRows.of([row(1, false)]), null, null, null, { id: null, auto: true }],
  ])("proxyChoice %#", (rows, active, picked, last, want) => expect(proxyChoice(rows, active, picked, last)).toEqual(want));

  it.each([
    [null, 0, null], [100, 200_000, "0:00"], [3725, 0, "1:02:05"], [65, 0, "1:05"], [10.2, 0, "0:11"],
  ])("countdown(%j, %j) = %j", (at, now, want) => expect(countdown(at, now)).toBe(want));

  it("picks the kill-switch chip", () => {
    const status = { state: "connected", killSwitchActive: true } as never;
    expect(killChip("systemProxy", status, null).key).toBe("home.kill.na");
    expect(killChip("tun", status, null)).toEqual({ key: "home.kill.protecting", kind: "ok" });
    expect(killChip("tun", { state: "reconnecting", killSwitchActive: true } as never, null).kind).toBe("warn");
    expect(killChip("tun", null, { killSwitch: false } as never)).toEqual({ key: "home.kill.off", kind: "warn" });
    expect(killChip(null, null, null).key).toBe("home.kill.loading");
  });
});

describe("import", () => {
  it("counts lines and appends files", () => {
    expect(lineCount("a\n\n b \r\n  \r\nc")).toBe(3);
    expect(lineCount("")).toBe(0);
    expect(appendFileText("a\n\n  \n", "b")).toBe("a\nb");
    expect(appendFileText(" \n ", "b")).toBe("b");
  });

  it.each([
    ["blank lines of every kind", "\u00a0\n\t\r\n\u3000\ufeff", 0],
    ["a last line without its end", "a\nb", 2],
    ["marks beyond ASCII", "\u00a0é\n😀", 2],
  ])("counts lines: %s", (_, text, want) => expect(lineCount(text)).toBe(want));

  // Bytes of UTF-8, not characters: 8 MiB takes exactly that many bytes, one more is refused.
  it.each([
    ["8 MiB of ASCII", "a".repeat(MAX_IMPORT_TEXT), false],
    ["one byte more", "a".repeat(MAX_IMPORT_TEXT + 1), true],
    ["two-byte letters at the limit", "é".repeat(MAX_IMPORT_TEXT / 2), false],
    ["two-byte letters past it", "é".repeat(MAX_IMPORT_TEXT / 2) + "a", true],
    ["three-byte letters past it", "ệ".repeat(MAX_IMPORT_TEXT / 3 + 1), true],
    ["four-byte signs at the limit", "😀".repeat(MAX_IMPORT_TEXT / 4), false],
    ["four-byte signs past it", "😀".repeat(MAX_IMPORT_TEXT / 4) + "a", true],
    ["a short text", "203.0.113.9:1080", false],
  ])("the size limit: %s", (_, text, over) => expect(overTextLimit(text)).toBe(over));
});
