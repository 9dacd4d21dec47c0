import { describe, expect, it } from "vitest";
import { ProxyRows } from "../../src/bridge/proxyRows";
import type { ProxyRow } from "../../src/bridge/proxyTypes";

const row = (id: number, extra: Partial<ProxyRow> = {}): ProxyRow => ({
  id, name: `P${id}`, kind: "socks5", server: `10.0.0.${id}`, port: 1080, group: null, note: null, alive: null, latencyMs: null,
  exitIp: null, countryCode: null, checkedAt: null, hasIpChangeLink: false, ipChangeHost: null, ...extra,
});

// Texts a row's JSON must not be cut at: quotation marks, braces and commas inside strings, other scripts.
const rows = [
  row(1, { name: 'a {"id":7} b', note: "},{" }),
  row(2, { name: "Máy chủ 東京 🚀", group: "[nhóm]" }),
  row(4, { name: "},{", note: '{"id":3' }),
  row(5, { server: "2001:db8::1", alive: false, latencyMs: 12, exitIp: "203.0.113.9", countryCode: "VN", checkedAt: 1 }),
  row(9, { note: "\\\"}", hasIpChangeLink: true, ipChangeHost: "h.example" }),
  row(12),
];
const text = JSON.stringify(rows);

/** The text cut as kavrel cuts a long answer: between two rows, after the comma. */
function cutBetweenRows(json: string, every: number): string[] {
  const pieces: string[] = [];
  let from = 0;
  for (let at = json.indexOf('},{"id":'), n = 1; at >= 0; at = json.indexOf('},{"id":', at + 1), n++) {
    if (n % every) continue;
    pieces.push(json.slice(from, at + 2));
    from = at + 2;
  }
  pieces.push(json.slice(from));
  return pieces;
}

describe("rows read from a list answer's text", () => {
  it.each([
    ["one piece", [text]],
    ["a piece per row", cutBetweenRows(text, 1)],
    ["pieces of two rows", cutBetweenRows(text, 2)],
    ["a piece cut inside a row", [text.slice(0, 30), text.slice(30, 200), text.slice(200)]],
  ])("%s: every row as written, in order", (_, pieces) => {
    expect(pieces.join("")).toBe(text);
    const list = ProxyRows.fromText(pieces);
    expect(list.length).toBe(rows.length);
    expect(list.slice()).toEqual(rows);
    expect(list.ids()).toEqual([1, 2, 4, 5, 9, 12]);
    expect([list.indexOf(9), list.indexOf(3), list.indexOf(13), list.indexOf(0), list.indexOf(null)]).toEqual([4, -1, -1, -1, -1]);
    expect(list.byId(5)).toEqual(rows[3]);
    expect(list.byId(3)).toBeNull();
    expect(list.findIndex((r) => r.alive === false)).toBe(3);
    expect(list.slice(4, 99).map((r) => r.id)).toEqual([9, 12]);
  });

  it("reads pieces that arrive in any order, each in its place", async () => {
    const pieces = [...cutBetweenRows(text, 2).slice(0, 2), text.slice(cutBetweenRows(text, 2).slice(0, 2).join("").length)];
    const [a, b] = [pieces[1].slice(0, 9), pieces[1].slice(9)];  // the middle one cut inside a row as well
    const arriving = [pieces[0], a, b, pieces[2]].map((piece) => {
      let arrive!: () => void;
      const promise = new Promise<string>((resolve) => (arrive = () => resolve(piece)));
      return { promise, arrive };
    });
    const read = ProxyRows.read(arriving.map((p) => p.promise));
    for (const p of [...arriving].reverse()) p.arrive();
    expect((await read).slice()).toEqual(rows);
    expect((await ProxyRows.read([text])).length).toBe(rows.length);
  });

  it("hands out one object per row while it keeps it, and a fresh one on a pass", () => {
    const list = ProxyRows.of(rows);
    expect(list.at(1)).toBe(list.at(1));
    expect(list.read(1)).not.toBe(list.at(1));
    expect(list.read(1)).toEqual(rows[1]);
  });

  it("finds ids in any order, and in rows that begin with another key", () => {
    const unordered = ProxyRows.of([row(30), row(4), row(8), row(-2)]);
    expect(unordered.ids()).toEqual([30, 4, 8, -2]);
    expect([unordered.indexOf(4), unordered.indexOf(8), unordered.indexOf(-2), unordered.indexOf(7)]).toEqual([1, 2, 3, -1]);
    const nameFirst = ProxyRows.of([row(3), row(6, { note: 'x{"name":' })].map(({ name, ...r }) => ({ name, ...r })) as ProxyRow[]);
    expect(nameFirst.ids()).toEqual([3, 6]);
    expect(nameFirst.byId(6)?.note).toBe('x{"name":');
  });

  it("reads an empty list", () => {
    const list = ProxyRows.fromText(["[]"]);
    expect([list.length, list.slice(), list.ids(), list.findIndex(() => true), list.has(1)]).toEqual([0, [], [], -1, false]);
  });

  it("replaces a row by id and leaves the others", () => {
    const list = ProxyRows.of(rows);
    const changed = list.replace({ ...rows[4], alive: true });
    expect(changed.byId(9)?.alive).toBe(true);
    expect(changed.at(0)).toBe(list.at(0));
    expect(list.replace(row(77))).toBe(list);
  });

  describe("following the store's changes", () => {
    const ids = (list: ProxyRows) => list.ids();
    const every = (list: ProxyRows) => list.slice();
    const follow = (list: ProxyRows, changed: number[], now: ProxyRow[]) => list.follow(changed, ProxyRows.of(now));

    it.each([
      ["a row changed", [4], [row(4, { name: "đổi", group: "G" })], [1, 2, 4, 5, 9, 12]],
      ["rows gone", [1, 9, 12], [], [2, 4, 5]],
      ["rows added, with texts a cut could break", [13, 20], [row(13, { name: '},{"id":14' }), row(20, { note: "\\" })], [1, 2, 4, 5, 9, 12, 13, 20]],
      ["all at once, an id named but neither kept nor added", [2, 5, 7, 30], [row(5, { alive: true }), row(30)], [1, 4, 5, 9, 12, 30]],
      ["every row gone", [1, 2, 4, 5, 9, 12], [], []],
    ])("%s: the rows as the store holds them", (_, changed, now, expected) => {
      for (const pieces of [[text], cutBetweenRows(text, 2)]) {
        const list = ProxyRows.fromText(pieces);
        const followed = follow(list, changed, now)!;
        expect(ids(followed)).toEqual(expected);
        const want = expected.map((id) => now.find((r) => r.id === id) ?? rows.find((r) => r.id === id));
        expect(every(followed)).toEqual(want);
        expect(expected.map((id) => followed.name(followed.indexOf(id)))).toEqual(want.map((r) => r!.name));
        expect(followed.pick((i) => followed.textOf(i, "name")!.includes("P")).ids()).toEqual(want.filter((r) => r!.name.includes("P")).map((r) => r!.id));
      }
    });

    it("follows again after rows were gone and added, and leaves an earlier filter's rows as they were", () => {
      const list = ProxyRows.fromText(cutBetweenRows(text, 1));
      const picked = list.pick((i) => list.id(i) > 4);
      const first = follow(list, [2, 13], [row(13)])!;
      const second = follow(first, [5, 13, 14, 15], [row(13, { name: "x" }), row(14), row(15)])!;
      expect(ids(second)).toEqual([1, 4, 9, 12, 13, 14, 15]);
      expect(second.byId(13)?.name).toBe("x");
      expect(second.byId(15)).toEqual(row(15));
      expect(ids(picked)).toEqual([5, 9, 12]);
      expect(picked.byId(9)).toEqual(rows[4]);
    });

    it("makes the search's columns a few pieces at a time, then says it has made them all", () => {
      const list = ProxyRows.fromText(cutBetweenRows(text, 1));
      expect(list.prepareSearch(-1)).toBe(true);
      expect(list.prepareSearch(1000)).toBe(false);
      expect(list.prepareSearch(-1)).toBe(false);
    });

    it("writes replaced rows into the text, in any piece and order, and reads them as replaced", () => {
      // More than are held as objects before they are written, so some are written while others still wait.
      const many = Array.from({ length: 5000 }, (_, i) => row(i + 1, i % 7 ? {} : { name: `{"id":${i}},"name":` }));
      const list = ProxyRows.fromText(cutBetweenRows(JSON.stringify(many), 300));
      const checked = (r: ProxyRow) => ({ ...r, alive: r.id % 4 === 0, latencyMs: r.id, exitIp: `203.0.113.${r.id % 250}`, name: `${r.name}é` });
      let changed = list;
      for (let i = many.length - 1; i >= 0; i -= 2) changed = changed.replace(checked(many[i]));
      const want = many.map((r, i) => (i % 2 === 1 ? checked(r) : r));
      expect(changed.slice()).toEqual(want);
      expect(list.slice()).toEqual(want);
      const byName = changed.pick(changed.searched((t, from) => t.indexOf("é", from), (v) => v.includes("é")));
      expect(byName.ids()).toEqual(want.filter((r) => r.name.includes("é")).map((r) => r.id));
      expect(changed.pick((i) => changed.alive(i) === true).length).toBe(1250);
      // A catch-up's rows are written over those still waiting.
      changed.at(0);
      changed.replace(checked(many[0]));
      const followed = follow(changed, [1, 3], [row(1, { name: "mới" }), row(3, { note: "n" })])!;
      expect(followed.at(0)).toEqual(row(1, { name: "mới" }));
      expect([followed.byId(1)?.name, followed.byId(3)?.note, followed.byId(5)?.name]).toEqual(["mới", "n", want[4].name]);
      expect(followed.slice(5)).toEqual(want.slice(5));
    });

    it("keeps its names' key while every name stays, and takes a new one when one changes", () => {
      const list = ProxyRows.fromText(cutBetweenRows(text, 2));
      const checked = list.replace({ ...rows[1], alive: true, latencyMs: 5 });
      const caughtUp = follow(checked, [4], [{ ...rows[2], alive: false }])!;
      expect(checked.namesKey).toBe(list.namesKey);
      expect(caughtUp.namesKey).toBe(list.namesKey);
      for (const changed of [
        list.replace({ ...rows[1], name: "khác" }),
        follow(list, [4], [{ ...rows[2], name: "khác" }])!,
        follow(list, [4], [])!,
        follow(list, [13], [row(13)])!,
        list.pick((i) => i > 0),
      ])
        expect(changed.namesKey).not.toBe(list.namesKey);
    });

    it("cannot add a row below the last id: the list is read again", () => {
      const list = ProxyRows.fromText([text]);
      expect(follow(list, [3], [row(3)])).toBeNull();
      expect(follow(follow(list, [12], [])!, [10], [row(10)])).toBeNull();
    });
  });
});
