import { describe, expect, it } from "vitest";
import { COMMAND_NAMES } from "../../src/bridge/api";
import { checkIpChangeLink, fold, mockLatest, mockNext, mockWaitAfter, parseLine } from "../../src/mock/algorithms";
import { demoProxies, manyProxies } from "../../src/mock/data";
import { seededRandom } from "../../src/mock/random";

describe("simulation rules", () => {
  it("covers exactly the back end's commands", async () => {
    const { MOCK_COMMANDS } = await import("../../src/mock/mock");
    expect([...MOCK_COMMANDS].sort()).toEqual([...COMMAND_NAMES].sort());
    expect(COMMAND_NAMES).toHaveLength(50);
  });

  it.each([
    [4, 0], [5, 30], [6, 60], [7, 120], [8, 240], [9, 480], [10, 900], [40, 900],
  ])("after %i failures the wait is %i s", (n, s) => expect(mockWaitAfter(n)).toBe(s));

  it.each([["1.10.0", "1.11.0"], ["1.2.0", "1.3.0"], ["0.9.4", "1.3.0"]])("latest after %s is %s", (v, l) =>
    expect(mockLatest(v)).toBe(l),
  );

  it("picks the next proxy in order, skipping the dead and wrapping around", () => {
    const list = demoProxies(0);
    const r = seededRandom(1);
    expect(mockNext(list, 6, true, "sequential", r)?.id).toBe(9);
    expect(mockNext(list, 12, true, "sequential", r)?.id).toBe(1);
    expect(mockNext(list, 99, true, "sequential", r)?.id).toBe(1);
    expect(mockNext(list.slice(0, 1), 1, true, "random", r)).toBeNull();
  });

  it("generates the large list", () => {
    const many = manyProxies(0);
    expect(many).toHaveLength(3000);
    expect(many[0]).toMatchObject({ id: 1, alive: false, name: "Proxy 0001" });
    expect(many[11]).toMatchObject({ id: 12, alive: null, checkedAt: null });
  });

  it.each([
    ["socks5://u:p%40ss@1.2.3.4:1080#Nh%C3%A0", { kind: "socks5", server: "1.2.3.4", port: 1080, username: "u", password: "p@ss", name: "Nhà", advanced: false }],
    ["hy2://x@[2001:db8::1]:443", { kind: "hysteria2", server: "2001:db8::1", port: 443, advanced: true, username: null }],
    ["1.2.3.4:8080", { kind: "http", server: "1.2.3.4", port: 8080, username: null }],
    ["1.2.3.4:8080:me:pw", { kind: "http", username: "me", password: "pw" }],
    ["me:pw@host.example:3128", { kind: "http", server: "host.example", username: "me", password: "pw" }],
  ])("reads %s", (line, expected) => expect(parseLine(line, "http")).toMatchObject(expected));

  it.each([
    ["", "Chưa có nội dung để đọc."],
    ["ssr://abc", "Chưa hỗ trợ loại SSR."],
    ["1.2.3.4:0", "Cổng phải từ 1 đến 65535."],
    ["1.2.3.4:65536", "Cổng phải từ 1 đến 65535."],
    ["vless://nohost", "Link thiếu máy chủ hoặc cổng."],
    ["just text", "Không nhận ra định dạng (cần ip:cổng, ip:cổng:user:pass, user:pass@ip:cổng hoặc link)."],
  ])("refuses %j", (line, text) => expect(() => parseLine(line, "socks5")).toThrow(text));

  it("folds Vietnamese for search", () => expect(fold("  Đức Hà Nội ")).toBe("duc ha noi"));

  it("checks IP-change links", () => {
    expect(checkIpChangeLink("  ")).toBeNull();
    expect(checkIpChangeLink(" https://x.example/a ")).toBe("https://x.example/a");
    expect(() => checkIpChangeLink("ftp://x")).toThrow("Link đổi IP phải bắt đầu bằng http:// hoặc https://");
    expect(() => checkIpChangeLink("https://x/" + "a".repeat(2048))).toThrow("Link đổi IP dài quá 2048 ký tự");
  });

  it("draws the same numbers from the same seed", () => {
    const a = seededRandom(7);
    const b = seededRandom(7);
    const draws = Array.from({ length: 5 }, () => a());
    expect(draws).toEqual(Array.from({ length: 5 }, () => b()));
    expect(draws.every((x) => x >= 0 && x < 1)).toBe(true);
  });
});
