import { describe, expect, it } from "vitest";
import { ProxyRows } from "../../src/bridge/proxyRows";
import type { ProxyRow } from "../../src/bridge/proxyTypes";
import { MAX_SPACE_PX, clampTop, inView, scrollAt, spaceHeight, topAt, topCentring, topShowing } from "../../src/components/listWindow";
import { distinctTailFrom } from "../../src/components/distinctTail";
import { placeRows } from "../../src/components/useListBox";
import { Lookup, NameIndex, SEPARATOR, TYPE_AHEAD_PAUSE_MS, fold, isTyping, lookFor, typeKey } from "../../src/components/typeAhead";

const row = (id: number, name: string, extra: Partial<ProxyRow> = {}): ProxyRow => ({
  id, name, kind: "socks5", server: `10.0.0.${id}`, port: 1080, group: null, note: null, alive: null, latencyMs: null,
  exitIp: null, countryCode: null, checkedAt: null, hasIpChangeLink: false, ipChangeHost: null, ...extra,
});

// Names that share starts, differ only in case or by a letter with a mark, run into the separator, are empty, or
// hold what JSON escapes or a line break.
const NAMES = [
  "socks5 10.0.3.42:1890", "socks5 10.0.3.4:80", "Socks5 10.0.3.42:1891", "Máy chủ Đà Nẵng", "máy chủ đà nẵng 2", "",
  "a · b", "a", "VN Hà Nội", 'tên "trích" \\ xuôi', "socks5 10.0.3.42:1890", "Zeta", "a", "hai\ndòng",
];
const rows = NAMES.map((name, i) => row(i + 1, name, { alive: i % 4 === 3 ? false : null, countryCode: i % 3 === 0 ? "vn" : null }));
// The entry a row shows: name, kind, country code, "chết" for a dead one.
const entry = (r: ProxyRow) =>
  [r.name, "SOCKS5", r.countryCode?.toUpperCase(), r.alive === false ? "chết" : null].filter(Boolean).join(SEPARATOR);
const entries = rows.map((r) => fold(entry(r)));

/** What a person expects: the first entry from `from` on, then from the top, that starts with the prefix. */
function oracle(prefix: string, from: number): number {
  const p = fold(prefix);
  for (let k = 0; k < entries.length; k++) {
    const i = (from + k) % entries.length;
    if (entries[i].startsWith(p)) return i;
  }
  return -1;
}

/** An index of names, ready or with its names read and not yet sorted. */
function indexOf(names: readonly string[], ready: boolean): NameIndex {
  const index = new NameIndex(names.length, (i) => names[i]);
  expect(index.build(() => ready)).toBe(ready);
  return index;
}

/** Every start of every entry, a few that match nothing, from every row. */
const QUERIES = [...new Set(entries.flatMap((e) => [...e].map((_, k) => e.slice(0, k + 1))))]
  .concat(["socks5 10.0.3.42:", "SOCKS5 10.0.3.42:1891", "MÁY", "a ", "a ·", "a · s", "zz", "\\", "x"])
  .flatMap((prefix) => rows.map((_, from) => [prefix, from] as const));

describe("type-ahead", () => {
  it.each([
    ["a first key", null, "s", 0, "s"],
    ["a key within the pause", { text: "so", at: 0 }, "c", TYPE_AHEAD_PAUSE_MS - 1, "soc"],
    ["a key after the pause starts over", { text: "so", at: 0 }, "v", TYPE_AHEAD_PAUSE_MS, "v"],
    ["a space within the pause belongs to the text", { text: "socks5", at: 100 }, " ", 200, "socks5 "],
  ])("%s", (_, typed, key, now, want) => {
    expect(typeKey(typed, key, now)).toEqual({ text: want, at: now });
  });

  it("tells a space that goes on typing from one that opens the list", () => {
    expect([isTyping(null, 5), isTyping({ text: "a", at: 0 }, 999), isTyping({ text: "a", at: 0 }, 1000)]).toEqual([false, true, false]);
  });

  it.each([
    ["one key steps on from the current entry", "s", 4, 10, { prefix: "s", from: 5 }],
    ["the same key again steps on too", "sss", 4, 10, { prefix: "s", from: 5 }],
    ["from the last entry to the first", "s", 9, 10, { prefix: "s", from: 0 }],
    ["no current entry", "s", -1, 10, { prefix: "s", from: 0 }],
    ["a longer text looks from the current entry on", "so", 4, 10, { prefix: "so", from: 4 }],
    ["a longer text without a current entry", "so", -1, 10, { prefix: "so", from: 0 }],
    ["a character outside the basic plane typed twice", "🚀🚀", 2, 10, { prefix: "🚀", from: 3 }],
  ])("%s", (_, text, current, count, want) => expect(lookFor(text, current, count)).toEqual(want));

  it.each([
    ["socks5 10.0.3.42:", 0, 0],
    ["socks5 10.0.3.42:", 1, 2],
    ["socks5 10.0.3.42:18", 3, 10],
    ["SOCKS5 10.0.3.42:1891", 0, 2],
    ["máy chủ đà", 0, 3],
    ["MÁY CHỦ ĐÀ NẴNG 2", 0, 4],
    ["a", 7, 7],
    ["a ", 8, 12],
    ["a · socks5 · vn", 0, 12],
    ["a · b · socks5 · vn", 0, 6],
    ["Máy chủ Đà Nẵng · SOCKS5 · VN · chết", 4, 3],
    ["socks5", 5, 5],
    ['tên "trích" \\', 0, 9],
    ["zz", 0, -1],
  ])("finds %j from row %i at row %i, ready or not", (prefix, from, want) => {
    expect(oracle(prefix, from)).toBe(want);
    const ready = new Lookup(indexOf(NAMES.map(fold), true), prefix, from, (i) => entries[i]);
    expect(ready.found).toBe(want);
    const walking = new Lookup(indexOf(NAMES.map(fold), false), prefix, from, (i) => entries[i]);
    expect(walking.found).toBeUndefined();
    walking.advance(() => true);
    expect(walking.found).toBe(want);
  });

  it("agrees with a pass over every entry for every start of every entry, from every row", () => {
    const ready = indexOf(NAMES.map(fold), true);
    const read = indexOf(NAMES.map(fold), false);
    const wrong = QUERIES.filter(([prefix, from]) => {
      const walking = new Lookup(read, prefix, from, (i) => entries[i]);
      walking.advance(() => true);
      const want = oracle(prefix, from);
      return new Lookup(ready, prefix, from, (i) => entries[i]).found !== want || walking.found !== want;
    });
    expect(wrong).toEqual([]);
  });
});

describe("the name index", () => {
  // A fourth of them share their name with others.
  const many = Array.from({ length: 5000 }, (_, i) => (i % 4 ? `socks5 10.${(i * 7919) % 97}.${i % 13}.1:${i}` : `socks5 chung ${i % 7}`));

  it.each([
    ["in no order", many],
    ["already in order", [...many].sort()],
    ["in reverse order", [...many].sort().reverse()],
  ])("sorts names %s a slice at a time into the order of one pass, equal names in row order", (_, names) => {
    const whole = indexOf(names, true);
    const sliced = new NameIndex(names.length, (i) => names[i]);
    let slices = 0;
    while (!sliced.build(() => false)) slices += 1;
    expect(slices).toBeGreaterThan(4);
    expect(Array.from(sliced.order!)).toEqual(Array.from(whole.order!));
    const reference = Array.from(names.keys()).sort((a, b) => (names[a] < names[b] ? -1 : names[a] > names[b] ? 1 : a - b));
    expect(Array.from(whole.order!)).toEqual(reference);
    // Once ready, the names lie side by side, each read back whole.
    expect(names.map((_, i) => whole.name(i))).toEqual(names.map(fold));
    expect([whole.read, sliced.name(names.length - 1)]).toEqual([names.length, fold(names[names.length - 1])]);
  });

  it("answers while it is built, once the names it needs are read", () => {
    const index = new NameIndex(many.length, (i) => many[i]);
    const target = many.length - 3;
    const prefix = many[target];
    const first = many.indexOf(prefix);
    const lookup = new Lookup(index, prefix, 0, (i) => `${many[i]}${SEPARATOR}socks5`);
    let budget = 0;
    const more = () => budget-- > 0;
    for (let slice = 0; lookup.found === undefined && slice < 1000; slice++) {
      budget = 3;
      lookup.advance(more);
      budget = 3;
      index.build(more);
    }
    expect(lookup.found).toBe(first);
    expect(index.ready).toBe(false);
  });

  it("finds nothing in an empty list", () => {
    expect(new Lookup(indexOf([], true), "a", 0, () => "").found).toBe(-1);
  });
});

describe("a row's name read from the answer's text", () => {
  it("is the name parsing the row gives, for every kind of name", () => {
    const list = ProxyRows.fromText([JSON.stringify(rows.concat(row(99, "\u0001 tab\there \u{1F680} }\",{\"id\":5")))]);
    expect(Array.from({ length: list.length }, (_, i) => list.name(i))).toEqual(list.slice().map((r) => r.name));
  });

  it("falls back to the parsed row when the row is written otherwise", () => {
    const list = ProxyRows.fromText([`[{"id":1, "name": "spaced"},{"id":2,"name":"plain"}]`]);
    expect([list.name(0), list.name(1)]).toEqual(["spaced", "plain"]);
  });
});

describe("the list's window", () => {
  const small = { count: 100, row: 36, view: 288 };
  const huge = { count: 1_000_000, row: 36, view: 288 };

  it.each([
    ["a short list scrolls as it is", small, 3600, 3312],
    ["a million entries in a space a browser can lay out", huge, MAX_SPACE_PX, MAX_SPACE_PX - 288],
  ])("%s", (_, e, space, lastScroll) => {
    expect(spaceHeight(e)).toBe(space);
    const end = e.count * e.row - e.view;
    expect(scrollAt(end, e)).toBeCloseTo(lastScroll, 6);
    expect(topAt(lastScroll, e)).toBeCloseTo(end, 3);
    for (const top of [0, 36 * 7, end / 3, end]) expect(topAt(scrollAt(top, e), e)).toBeCloseTo(top, 3);
    // The last entries are in view at the end, and the last one ends at the end of the space.
    const { first, last, at } = inView(end, lastScroll, e);
    expect([first, last]).toEqual([e.count - 8, e.count - 1]);
    expect(at + (last - first + 1) * e.row).toBeCloseTo(space, 3);
  });

  it.each([
    ["above the view", 10, 36 * 20, 360],
    ["below the view", 40, 0, 36 * 41 - 288],
    ["already in view", 3, 0, 0],
    ["past the end", 150, 0, 3312],
  ])("brings an entry %s into view", (_, index, top, want) => expect(topShowing(index, top, small)).toBe(want));

  it.each([
    ["in the middle", 50, 50 * 36 - 126],
    ["at the first entries", 1, 0],
    ["at the last entries", 99, 3312],
  ])("centres an entry %s as far as the ends allow", (_, index, want) => expect(topCentring(index, small)).toBe(want));

  it("draws a part row where the view starts between rows, and nothing past the last entry", () => {
    expect(inView(50, 50, small)).toEqual({ first: 1, last: 9, at: 36 });
    expect(inView(0, 0, { count: 3, row: 36, view: 108 })).toEqual({ first: 0, last: 2, at: 0 });
    expect(clampTop(-5, small)).toBe(0);
  });
});

describe("where an open list goes", () => {
  // Eight entries wanted, rows of 40 px; the room below and above the control (gap and borders take 6 px).
  it.each([
    { case: "all fit below", below: 400, above: 0, rows: 8, up: false },
    { case: "fewer fit below, none above", below: 170, above: 20, rows: 4, up: false },
    { case: "fewer fit below, more above", below: 170, above: 300, rows: 7, up: true },
    { case: "fewer fit below, as many above", below: 170, above: 170, rows: 4, up: false },
    { case: "none fits anywhere", below: 10, above: 20, rows: 1, up: false },
    { case: "room for one below only", below: 46, above: 45, rows: 1, up: false },
    { case: "all fit above, one row too few below", below: 285, above: 600, rows: 8, up: true },
  ])("$case", ({ below, above, rows, up }) => {
    expect(placeRows(8, 40, below, above)).toEqual({ rows, up });
  });

  it("shows no more entries than the list has", () => {
    expect(placeRows(2, 40, 400, 400)).toEqual({ rows: 2, up: false });
  });
});

describe("the tail that tells a closed drop-down's value apart", () => {
  const HEAD = "Nhóm khách hàng doanh nghiệp miền Bắc, văn phòng đại diện tại Hà Nội, chi nhánh ";
  const long = [0, 1, 2, 10].map((i) => `${HEAD}số ${String(i).padStart(5, "0")} (1)`);
  it.each([
    { case: "long names told apart only at their ends", texts: long, index: 1, tail: "00001 (1)" },
    { case: "the same, the last of the list", texts: long, index: 3, tail: "00010 (1)" },
    { case: "a name no other shares a word with", texts: ["Tất cả nhóm", "Lô 1 (3)", "Khách A (2)"], index: 2, tail: "Khách A (2)" },
    { case: "names that differ inside a word", texts: ["nhomdaiAAAA-x", "nhomdaiAAAB-x"], index: 0, tail: "nhomdaiAAAA-x" },
    { case: "two names alike but for their counts", texts: ["Lô 1 (3)", "Lô 1 (12)"], index: 1, tail: "(12)" },
    { case: "a name that is the head of another", texts: ["Lô 1", "Lô 1 mới"], index: 0, tail: "Lô 1" },
    { case: "one entry alone", texts: ["Tất cả nhóm"], index: 0, tail: "Tất cả nhóm" },
  ])("$case", ({ texts, index, tail }) => {
    const from = distinctTailFrom(texts, index);
    expect(texts[index].slice(from)).toBe(tail);
  });

  it("is found among ten thousand names that share their first 80 characters", () => {
    const names = Array.from({ length: 10_000 }, (_, i) => `${HEAD}số ${String(i).padStart(5, "0")} (1)`);
    expect(names[0].length).toBeGreaterThan(80);
    expect(names[4321].slice(distinctTailFrom(names, 4321))).toBe("04321 (1)");
  });
});
