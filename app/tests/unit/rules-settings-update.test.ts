import { describe, expect, it } from "vitest";
import type { Routing } from "../../src/bridge/types";
import { verdicts, type LeakReport } from "../../src/pages/leak/leakVerdicts";
import {
  applyTemplate, filterApps, isIpv6, moveRule, newRuleId, parseBypassText, sameRule, validateApp, validateDomain, validateIp,
  validatePackage,
} from "../../src/pages/rules/validators";
import { checkBackupPassword, checkLockPassword } from "../../src/pages/settings/passwords";
import { failedHotkeys, groupOptions, minutesDigits, parseRotateMinutes, withStoredGroup } from "../../src/pages/settings/settingsForm";
import { compareVersions, isVersion } from "../../src/state/version";
import { changelogView } from "../../src/update/changelog";
import {
  bannerAvailable, megabytes, noteLines, percent, progressReducer, showsFullInstaller, takeIn, type Progress, type UpdateInfo,
} from "../../src/update/updateState";

const value = (r: { ok: boolean; value?: string; key?: string }) => (r.ok ? r.value : r.key);

describe("rule validators", () => {
  it.each([
    [validateApp, " Firefox ", "Firefox"],
    [validateApp, "Chrome.EXE", "chrome.exe"],
    [validateApp, "x.EXE.bak", "x.EXE.bak"],
    [validateApp, "/usr/bin/firefox", "rules.err.app"],
    [validateApp, "a".repeat(128), "a".repeat(128)],
    [validateApp, "a".repeat(125) + ".exe", "rules.err.app"],
    [validateApp, "𝒜".repeat(126), "𝒜".repeat(126)],
    [validateApp, "𝒜".repeat(127), "rules.err.app"],
    [validateApp, "", "rules.err.empty"],
    [validatePackage, "Com.Example_1.App", "Com.Example_1.App"],
    [validatePackage, "chrome", "rules.err.appAndroid"],
    [validatePackage, "com.1app", "rules.err.appAndroid"],
    [validatePackage, "com.app.exe", "rules.err.appAndroid"],
    [validateDomain, "bücher.de", "bücher.de"],
    [validateDomain, "*.", "rules.err.domain"],
    [validateDomain, "123.456", "rules.err.domainIsIp"],
    [validateIp, "10.1.2.3/8", "10.1.2.3/8"],
    [validateIp, "[2001:DB8::]/032", "2001:db8::/32"],
    [validateIp, "1.2.3.4/32", "1.2.3.4"],
  ] as const)("%o %j gives %j", (fn, text, expected) => {
    expect(value(fn(text))).toBe(expected);
  });

  it.each([
    ["::", true], ["::1", true], ["::ffff:1.2.3.4", true], ["1:2:3:4:5:6:7:8", true], ["1:2:3:4:5:6:7", false],
    ["1::2::3", false], ["12345::", false], [":::", false], ["fe80::1%eth0", false], ["1.2.3.4", false],
  ])("isIpv6 %j is %s", (text, expected) => expect(isIpv6(text)).toBe(expected));

  it("parses the bypass text, numbering blank lines and dropping duplicates", () => {
    const r = parseBypassText("localhost\r\n\r\n*.corp\nlocalhost\nbad value\n<LOCAL>");
    expect(r).toEqual({ list: ["localhost", "*.corp", "<local>"], bad: [{ line: 5, value: "bad value" }], tooMany: false });
    const lines = (n: number) => Array.from({ length: n }, (_, i) => `h${i}.example`).join("\n");
    expect(parseBypassText(lines(200)).tooMany).toBe(false);
    expect(parseBypassText(lines(201)).tooMany).toBe(true);
  });

  it("treats example.com and *.example.com as one domain rule only", () => {
    expect(sameRule({ kind: "domain", value: "example.com" }, { kind: "domain", value: "*.example.com" })).toBe(true);
    expect(sameRule({ kind: "app", value: "example.com" }, { kind: "domain", value: "example.com" })).toBe(false);
    expect(sameRule({ kind: "ip", value: "::1" }, { kind: "ip", value: "0:0:0:0:0:0:0:1" })).toBe(false);
  });

  it("applies templates up to the rule limit and once only", () => {
    let n = 0;
    const ids = () => `t${++n}`;
    const base: Routing = { mode: "all", rules: [{ id: "a", enabled: true, kind: "app", value: "chrome", action: "proxy" }], bypass: [] };
    const browsers = applyTemplate(base, "browsers", ids);
    expect([browsers.added, browsers.routing.mode]).toEqual([4, "rulesOnly"]);
    const android = applyTemplate({ ...base, rules: [] }, "browsers", ids, "android");
    expect(android.routing.rules[0].value).toBe("com.android.chrome");
    const full: Routing = {
      mode: "all", bypass: [],
      rules: Array.from({ length: 498 }, (_, i) => ({ id: `r${i}`, enabled: true, kind: "domain" as const, value: `d${i}.com`, action: "proxy" as const })),
    };
    expect(applyTemplate(full, "lan", ids).added).toBe(2);
    const lan = applyTemplate(base, "lan", ids).routing;
    expect(applyTemplate(lan, "lan", ids).added).toBe(0);
    expect(applyTemplate(base, "nope", ids)).toEqual({ routing: base, added: 0 });
  });

  it("makes distinct ids within one millisecond, moves within bounds and filters apps", () => {
    const a = newRuleId(1000);
    const b = newRuleId(1000);
    expect(a).not.toBe(b);
    expect(a).toMatch(/^r[0-9a-z]+-[0-9a-z]+$/);
    const list = [1, 2, 3];
    expect(moveRule(list, 0, -1)).toBe(list);
    expect(moveRule(list, 2, 1)).toBe(list);
    expect(moveRule(list, 1, 1)).toEqual([1, 3, 2]);
    expect(filterApps(["firefox", "chrome", "chromium"], " CHR ")).toEqual(["chrome", "chromium"]);
  });
});

describe("settings pieces", () => {
  it.each([
    ["", null], ["0", null], ["1", 1], ["0060", 60], ["1440", 1440], ["1441", null], ["12345", null],
  ])("minutes %j read as %j", (text, expected) => expect(parseRotateMinutes(text)).toBe(expected));

  it("keeps only digits while typing", () => expect(minutesDigits("15a-")).toBe("15"));

  it("lists a stored group that no longer exists last", () => {
    const t = (k: string, p?: Record<string, unknown>) => (p ? `${k}:${p.group}` : k);
    const groups = [{ name: "VN", count: 1200 }];
    const listed = groupOptions(groups, t, "en");
    expect(withStoredGroup(listed, groups, "Old", t)).toEqual([
      { value: "", text: "rotate.groupAll" },
      { value: "VN", text: "VN (1,200)" },
      { value: "Old", text: "rotate.groupEmpty:Old" },
    ]);
    // A stored group that exists, or none, leaves the same list.
    expect(withStoredGroup(listed, groups, "VN", t)).toBe(listed);
    expect(withStoredGroup(listed, groups, null, t)).toBe(listed);
  });

  it("shows failed hot keys only while they are enabled", () => {
    expect(failedHotkeys({ enabled: false, failed: ["Alt+Shift+N"] })).toEqual([]);
    expect(failedHotkeys({ enabled: true, failed: ["Alt+Shift+N"] })).toEqual(["Alt+Shift+N"]);
    expect(failedHotkeys(null)).toEqual([]);
  });

  it.each([
    ["abc", "abc", "lockSet.errShort"],
    ["😀😀", "😀😀", "lockSet.errShort"],
    ["abcd", "abcd", null],
    ["x".repeat(256), "x".repeat(256), null],
    ["x".repeat(257), "x".repeat(257), "lockSet.errLong"],
    ["abcd", "abce", "lockSet.errMismatch"],
  ])("lock password %#", (p, r, expected) => expect(checkLockPassword(p, r)).toBe(expected));

  it.each([
    ["", "", null], ["", "x", "backup.errMismatch"], ["x", "x", null], ["x".repeat(300), "x".repeat(300), "lockSet.errLong"],
  ])("backup password %#", (p, r, expected) => expect(checkBackupPassword(p, r)).toBe(expected));
});

const info = (over: Partial<UpdateInfo>): UpdateInfo => ({
  available: true, current: "1.10.0", latest: "1.11.0", notes: null, size: null, partial: false, fullSize: null, error: null,
  checkedAt: 100, ...over,
});

describe("update state", () => {
  it("orders versions by number and accepts only three groups", () => {
    expect(compareVersions("1.10.0", "1.9.1")).toBeGreaterThan(0);
    expect(compareVersions("1.x.0", "1.0.0")).toBe(0);
    expect([isVersion("1.10.0"), isVersion("1.10"), isVersion("1.10.0.1"), isVersion("abc")]).toEqual([true, false, false, false]);
  });

  it("takes in checks: a higher version wins, a failure keeps it, a clean answer clears it", () => {
    let s = takeIn({ known: null, checkedAt: null }, info({ latest: "1.11.0" }));
    expect([s.known?.latest, s.checkedAt]).toEqual(["1.11.0", 100]);
    s = takeIn(s, info({ latest: "1.10.5", checkedAt: 200 }));
    expect([s.known?.latest, s.checkedAt]).toEqual(["1.11.0", 200]);
    s = takeIn(s, info({ available: false, latest: null, error: "mất mạng", checkedAt: 300 }));
    expect([s.known?.latest, s.checkedAt]).toEqual(["1.11.0", 200]);
    expect(takeIn(s, info({ latest: "1.11" })).known).toBeNull();
    expect(takeIn(s, info({ latest: "1.10.0" })).known).toBeNull();
  });

  it("shows the bar again for a version above the dismissed one", () => {
    expect(bannerAvailable(info({ latest: "1.10.5" }), "1.10.5")).toBe(false);
    expect(bannerAvailable(info({ latest: "1.11.0" }), "1.10.5")).toBe(true);
    expect(bannerAvailable(null, null)).toBe(false);
  });

  it("runs the progress reducer", () => {
    const idle: Progress = { step: "idle" };
    const dl = (done: number, total: number): Progress => ({ step: "downloading", done, total });
    let p = progressReducer(idle, { type: "start" });
    expect(p).toEqual(dl(0, 0));
    p = progressReducer(p, { type: "progress", done: 5, total: 100 });
    p = progressReducer(p, { type: "progress", done: 3, total: 100 });
    expect(p).toEqual(dl(5, 100));
    expect(progressReducer(p, { type: "progress", done: 100, total: 100 })).toEqual({ step: "launching" });
    expect(progressReducer(p, { type: "reset" })).toBe(p);
    expect(progressReducer(idle, { type: "fail", message: "x" })).toBe(idle);
    const failed = progressReducer(p, { type: "fail", message: "x" });
    expect(progressReducer(failed, { type: "finished" })).toBe(failed);
    expect(progressReducer(failed, { type: "progress", done: 9, total: 10 })).toBe(failed);
    expect(progressReducer(failed, { type: "reset" })).toEqual(idle);
    expect(progressReducer(idle, { type: "handedOff" })).toBe(idle);
    expect(progressReducer(dl(1, 2), { type: "handedOff" })).toEqual({ step: "handedOff" });
  });

  it("works out the figures", () => {
    expect([percent(0, 0), percent(5, 100), percent(250, 100)]).toEqual([null, 5, 100]);
    expect(megabytes(2_097_152, "en")).toBe("2 MB");
    expect(megabytes(-1, "en")).toBe("0 MB");
    expect(showsFullInstaller(info({ partial: true, size: 6_291_456, fullSize: 26_214_400 }))).toBe(true);
    expect(showsFullInstaller(info({ partial: true, size: 6_291_456, fullSize: 6_291_456 }))).toBe(false);
    expect(showsFullInstaller(info({ partial: true, size: 0, fullSize: 26_214_400 }))).toBe(false);
  });

  it("cleans up release notes", () => {
    expect(noteLines("\r\n\r\nA\r\n\r\n\r\nB  \r\n\r\n")).toEqual(["A", "", "B"]);
    expect(noteLines(null)).toEqual([]);
  });

  it("marks the current and new changelog entries", () => {
    const view = changelogView("1.10.0", "1.9.0");
    const marks = (v: string) => view.find((e) => e.entry.version === v);
    expect(marks("1.10.0")).toMatchObject({ isNew: true, isCurrent: true });
    expect(marks("1.9.1")).toMatchObject({ isNew: true, isCurrent: false });
    expect(marks("1.9.0")).toMatchObject({ isNew: false });
    expect(changelogView("1.9.1", null)[0].entry.version).toBe("1.9.1");
    expect(changelogView(null, null)).toHaveLength(13);
    for (const e of changelogView(null, null)) expect(e.entry.notes.vi.length).toBe(e.entry.notes.en.length);
  });
});

describe("leak verdicts", () => {
  const report = (over: Partial<LeakReport>): LeakReport => ({
    exitIp: "1.2.3.4", expectedIp: null, ipMatchesProxy: null, ipv6Leak: null, ipv6Address: null, dnsViaProxy: false, notes: [], ...over,
  });
  it("counts warnings", () => {
    expect(verdicts(report({}))).toEqual({ ip: "unknown", v6: "unknown", dns: "warn", warnings: 1 });
    expect(verdicts(report({ ipMatchesProxy: true, ipv6Leak: false, dnsViaProxy: true })).warnings).toBe(0);
    expect(verdicts(report({ ipMatchesProxy: false, ipv6Leak: true })).warnings).toBe(3);
  });
});
