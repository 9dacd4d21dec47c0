// @vitest-environment node
// One table of stored rows and filters, answered by the page's filter over the rows it holds and, when KAVREL_DEV
// names the kavrel-dev program, by the back end's list_proxies on a real store, so the two cannot disagree.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { filterRows } from "../../src/bridge/listFilter";
import { ProxyRows } from "../../src/bridge/proxyRows";
import type { ProxyFilter, ProxyRow } from "../../src/bridge/proxyTypes";

interface Stored {
  name: string;
  server: string;
  group: string | null;
  alive: boolean | null;
}
type Case = [Partial<ProxyFilter>, number[]];
const table = JSON.parse(readFileSync(new URL("./list-filter.json", import.meta.url), "utf8")) as {
  rows: Stored[];
  cases: Case[];
};

const asRow = (r: Stored, i: number): ProxyRow => ({
  id: i + 1, name: r.name, kind: "socks5", server: r.server, port: 1080 + i, group: r.group, note: null, alive: r.alive,
  latencyMs: null, exitIp: null, countryCode: null, checkedAt: r.alive === null ? null : 100, hasIpChangeLink: false,
  ipChangeHost: null,
});

describe("the list filter", () => {
  const whole = ProxyRows.of(table.rows.map(asRow));
  it.each(table.cases)("page: %j gives %j", (filter, ids) => {
    expect(filterRows(whole, filter).ids()).toEqual(ids);
  });

  it.each(table.cases)("page, over a list in pieces that followed the store's changes: %j gives %j and a copy of 4", (filter, ids) => {
    const json = JSON.stringify(table.rows.map(asRow));
    const pieces = json.split('},{"id":').map((piece, i, all) => (i > 0 ? '{"id":' : "") + piece + (i < all.length - 1 ? "}," : ""));
    const copy = { ...asRow(table.rows[3], 6) };
    // Rows 1 to 3 replaced by themselves as the store gave them again, row 4's copy added as row 7.
    const followed = ProxyRows.fromText(pieces).follow([1, 2, 3, 7], ProxyRows.of([...table.rows.slice(0, 3).map(asRow), copy]))!;
    expect(filterRows(followed, filter).ids()).toEqual(ids.includes(4) ? [...ids, 7] : ids);
  });

  it("searches a row by what replaced it, and a search once made by its rows as they are now", () => {
    const list = ProxyRows.of(table.rows.slice(0, 2).map(asRow));
    expect(filterRows(list, { search: "alpha" }).ids()).toEqual([1]);
    const followed = list.follow([1], ProxyRows.of([{ ...asRow(table.rows[0], 0), name: "đổi", server: "s.example" }]))!;
    expect([["alpha"], ["đổi"], ["ĐỔI"], ["S.EX"]].map(([search]) => filterRows(followed, { search }).ids())).toEqual([[], [1], [], [1]]);
  });

  it("filters a group by the rows as they are now, its numbers once made: a row moved, a row added in a new group", () => {
    const list = ProxyRows.of(table.rows.slice(0, 3).map((r, i) => ({ ...asRow(r, i), group: i === 2 ? "Khác" : "Nhóm \"A\"" })));
    expect(filterRows(list, { group: 'Nhóm "A"' }).ids()).toEqual([1, 2]);
    const moved = { ...asRow(table.rows[1], 1), group: "Khác" };
    const added = { ...asRow(table.rows[3], 3), group: "Mới" };
    const followed = list.follow([2, 4], ProxyRows.of([moved, added]))!;
    expect([['Nhóm "A"'], ["Khác"], ["Mới"], ["Không có"]].map(([group]) => filterRows(followed, { group }).ids())).toEqual([
      [1], [2, 3], [4], [],
    ]);
  });

  it("finds a NUL only in a name or server holding one, never across two of them", () => {
    const rows = ProxyRows.of([
      { ...asRow(table.rows[0], 0), name: "a\0b", server: "s.example" },
      { ...asRow(table.rows[1], 1), name: "ab", server: "b.example" },
    ]);
    expect([["\0"], ["a\0B"], ["b\0b"], ["b"]].map(([search]) => filterRows(rows, { search }).ids())).toEqual([[1], [1], [], [1, 2]]);
  });

  it("keeps the picked rows' check results and places", () => {
    const some = filterRows(whole, { alive: true });
    const patched = some.replace({ ...some.at(1), alive: false });
    expect(patched.at(1).alive).toBe(false);
    expect(whole.byId(4)?.alive).toBe(false);
    expect(filterRows(patched, { alive: false }).ids()).toEqual([4]);
    expect(some.indexOf(4)).toBe(1);
    expect(some.name(0)).toBe("Alpha 100%");
  });

  const program = process.env.KAVREL_DEV;
  describe.skipIf(!program)("back end", () => {
    let dir = "";
    const invoke = (lines: string[]) =>
      execFileSync(program!, ["invoke", "--data", join(dir, "data"), "--seal-key", join(dir, "seal.key")], {
        input: lines.join("\n") + "\n", encoding: "utf8",
      })
        .trim()
        .split("\n")
        .map((line) => JSON.parse(line) as { ok?: unknown; error?: string });
    beforeAll(() => {
      dir = mkdtempSync(join(tmpdir(), "kavrel-filter-"));
      const added = invoke(
        table.rows.map((r, i) => {
          const form = { ...asRow(r, i), kind: "socks5", username: null, password: null, note: null };
          return `add_proxy ${JSON.stringify({ form })}`;
        }),
      );
      expect(added.filter((a) => a.error)).toEqual([]);
      // A check result as the checker stores it; the store has no command that sets one without a check.
      const checked = table.rows.flatMap((r, i) =>
        r.alive === null ? [] : [`UPDATE proxies SET alive = ${r.alive ? 1 : 0}, checked_at = 100 WHERE id = ${i + 1};`],
      );
      execFileSync("sqlite3", [join(dir, "data", "proxies.db")], { input: checked.join("\n") });
    });
    afterAll(() => rmSync(dir, { recursive: true, force: true }));

    it("answers every case as the page does", () => {
      const answers = invoke(table.cases.map(([filter]) => `list_proxies ${JSON.stringify({ filter })}`));
      const got = answers.map((a) => (a.ok as ProxyRow[] | undefined)?.map((r) => r.id) ?? a.error);
      expect(got).toEqual(table.cases.map(([, ids]) => ids));
    });
  });
});
