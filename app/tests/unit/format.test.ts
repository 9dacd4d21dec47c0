import { describe, expect, it } from "vitest";
import { flagUrl } from "../../src/components/Flag";
import { skeletonWidth } from "../../src/components/states";
import {
  aliveLabel, countryName, formatBytes, formatDateTime, formatDuration, formatNumber, formatRate, hostPort, latencyClass,
  stateLabel,
} from "../../src/format/format";
import { effectivePageSize, normalisePageSize, pageSpan, paginate } from "../../src/format/pageSize";
import { formatWait } from "../../src/lock/formatWait";
import { parseRoute } from "../../src/frame/routes";
import { whatsNewDecision } from "../../src/state/version";

const whole = (v: unknown, l: string) => formatNumber(v, 0, l);

describe("formats", () => {
  it.each([
    [formatBytes, -5, "en", "0 B"],
    [formatBytes, 0, "en", "0 B"],
    [formatBytes, Number.NaN, "en", "0 B"],
    [formatBytes, 1023, "en", "1023 B"],
    [formatBytes, 1024, "en", "1 KB"],
    [formatBytes, 1536, "en", "1.5 KB"],
    [formatBytes, 1536, "vi", "1,5 KB"],
    [formatBytes, 153600, "en", "150 KB"],
    [formatBytes, 2 ** 50 * 2, "en", "2,048 TB"],
    [formatRate, 1048576, "en", "1 MB/s"],
    [formatRate, 0, "vi", "0 B/s"],
    [formatDuration, 59, "en", "00:00:59"],
    [formatDuration, 86400, "en", "1 day 00:00:00"],
    [formatDuration, 90061, "en", "1 day 01:01:01"],
    [formatDuration, 90061, "vi", "1 ngày 01:01:01"],
    [formatDuration, 2 * 86400 + 5, "en", "2 days 00:00:05"],
    [formatDuration, -3, "en", "00:00:00"],
    [whole, Number.POSITIVE_INFINITY, "en", "–"],
    [whole, -0.0001, "en", "0"],
    [whole, 1234567, "en", "1,234,567"],
    [whole, 1234567, "vi", "1.234.567"],
    [formatDateTime, null, "en", "–"],
  ] as const)("%o(%s, %s) is %s", (f, value, locale, expected) => {
    expect((f as (v: unknown, l: string) => string)(value, locale)).toBe(expected);
  });

  it.each([
    ["203.0.113.5", 1080, "203.0.113.5:1080"],
    ["proxy.example", 443, "proxy.example:443"],
    ["2001:db8:85a3::8a2e:370:7334", 443, "[2001:db8:85a3::8a2e:370:7334]:443"],
    ["::1", 8080, "[::1]:8080"],
  ])("joins %s and %s as %s", (server, port, joined) => expect(hostPort(server, port)).toBe(joined));

  it("writes dates per language in local time", () => {
    const t = new Date(2026, 11, 14, 9, 5).getTime() / 1000;
    expect(formatDateTime(t, "vi")).toBe("14/12/2026 09:05");
    expect(formatDateTime(t, "en")).toBe("2026-12-14 09:05");
  });

  it.each([
    [299, "good"], [300, "medium"], [999, "medium"], [1000, "slow"], [-1, "unknown"], [null, "unknown"],
  ] as const)("latency %s is %s", (ms, expected) => expect(latencyClass(ms)).toBe(expected));

  it("names countries in the interface language, keeping codes it cannot name", () => {
    expect(countryName(" vn ", "en")).toBe("Vietnam");
    expect(countryName("DE", "vi")).toBe("Đức");
    expect(countryName("", "en")).toBe("");
    expect(countryName("12", "en")).toBe("12");
  });

  it("labels states and check results", () => {
    expect(stateLabel("reconnecting", "en")).toBe("Reconnecting…");
    expect([true, false, null].map((a) => aliveLabel(a, "en"))).toEqual(["Alive", "Dead", "Not checked"]);
  });
});

describe("paging", () => {
  it.each([
    [25, 50], ["020", 20], ["all", "all"], ["", 50], [100, 100], ["1e2", 50],
  ] as const)("page size %j is %j", (v, expected) => expect(normalisePageSize(v)).toBe(expected));

  it("pages lists", () => {
    const items = Array.from({ length: 25 }, (_, i) => i);
    expect(paginate(items, 7, 10)).toMatchObject({ page: 3, pages: 3, start: 20, items: [20, 21, 22, 23, 24] });
    expect(paginate(items, 0, 10).page).toBe(1);
    expect(paginate(items, Number.NaN, 10).page).toBe(1);
    expect(paginate([], 1, effectivePageSize("all", 0))).toMatchObject({ pages: 1, page: 1, items: [] });
  });

  it.each([
    [25, 7, 10, { page: 3, pages: 3, start: 20, end: 25 }],
    [1_000_000, 1, effectivePageSize("all", 1_000_000), { page: 1, pages: 1, start: 0, end: 1_000_000 }],
    [0, 1, effectivePageSize("all", 0), { page: 1, pages: 1, start: 0, end: 0 }],
  ])("the span of %i rows on page %i of %i a page", (count, page, size, want) => expect(pageSpan(count, page, size)).toEqual(want));
});

describe("small rules", () => {
  it("draws skeleton bars", () => expect([0, 1, 2, 3, 4, 5].map(skeletonWidth)).toEqual([92, 79, 66, 83, 70, 87]));

  it.each([
    [" vn ", "/flags/vn.svg"], ["GB", "/flags/gb.svg"], ["zz", null], ["v1", null], ["xk", "/flags/xk.svg"], [null, null],
  ])("flag of %j", (code, expected) => expect(flagUrl(code)).toBe(expected));

  it.each([
    [30, "0:30"], [61, "1:01"], [900, "15:00"], [0.2, "0:01"], [Number.NaN, "0:00"], [-4, "0:00"],
  ])("wait %s reads %s", (s, expected) => expect(formatWait(s)).toBe(expected));

  it.each([
    ["#/proxies/abc-1", "proxies", "abc-1"],
    ["#/proxies/Abc", "proxies", null],
    ["#/nothing", "home", null],
    ["", "home", null],
    ["#/home", "home", null],
    ["#/about/co-gi-moi/x", "about", "co-gi-moi"],
  ])("route %j", (hash, route, section) => expect(parseRoute(hash)).toEqual({ route, section }));

  it.each([
    ["1.10.0", undefined, { kind: "save" }],
    ["1.10.0", "1.9.0", { kind: "notice", from: "1.9.0" }],
    ["1.9.1", "1.10.0", { kind: "save" }],
    ["1.10.0", "1.10.0", { kind: "none" }],
    ["1.10", "1.9.0", { kind: "none" }],
    ["1.10.0", "1.10.0.1", { kind: "save" }],
  ])("app %s, last seen %j", (app, seen, expected) => expect(whatsNewDecision(app, seen)).toEqual(expected));
});
