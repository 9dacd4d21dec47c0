import { describe, expect, it } from "vitest";
import { ProxyRows } from "../../src/bridge/proxyRows";
import type { ProxyRow } from "../../src/bridge/proxyTypes";
import { groupFilterAfter, keepShown, namesAmong, pageChosen, togglePage } from "../../src/pages/proxies/listState";
import {
  NO_SELECTION, ascending, countSelected, isSelected, selectedAmong, selectedIds, selectionSize, toggleSelected, withIds, withoutIds,
  type Selection,
} from "../../src/pages/proxies/selection";

// Each step applied to the selection before it, from none.
type Step = ["tick", number] | ["with", number[]] | ["without", number[]];
const apply = (steps: Step[]) =>
  steps.reduce<Selection>((s, [kind, arg]) => {
    if (kind === "tick") return toggleSelected(s, arg);
    return kind === "with" ? withIds(s, ascending(arg)) : withoutIds(s, ascending(arg));
  }, NO_SELECTION);

describe("selection", () => {
  it.each<[string, Step[], number[]]>([
    ["nothing", [], []],
    ["single ticks", [["tick", 5], ["tick", 2], ["tick", 5]], [2]],
    ["a page", [["with", [3, 1, 2]]], [1, 2, 3]],
    ["a page twice with overlap", [["with", [1, 2, 3]], ["with", [3, 4]]], [1, 2, 3, 4]],
    ["a tick off a page and on again", [["with", [1, 2, 3]], ["tick", 2], ["tick", 2]], [1, 2, 3]],
    ["a tick off a page", [["with", [1, 2, 3]], ["tick", 2]], [1, 3]],
    ["a tick outside a page", [["with", [1, 2, 3]], ["tick", 9]], [1, 2, 3, 9]],
    ["a page taken away", [["with", [1, 2, 3, 4]], ["tick", 9], ["without", [2, 3, 9]]], [1, 4]],
    ["a page taken away and one of it again", [["with", [1, 2, 3]], ["tick", 2], ["without", [1]], ["tick", 2]], [2, 3]],
    ["a ticked-off id chosen again with a page", [["with", [1, 2]], ["tick", 1], ["with", [1, 5]]], [1, 2, 5]],
    ["repeats in a page", [["with", [4, 4, 1]]], [1, 4]],
  ])("%s", (_, steps, want) => {
    const s = apply(steps);
    expect(selectedIds(s)).toEqual(want);
    expect(selectionSize(s)).toBe(want.length);
    for (const id of [1, 2, 3, 4, 5, 9]) expect(isSelected(s, id)).toBe(want.includes(id));
    expect(countSelected(s, ascending([1, 2, 3, 4, 5, 9]))).toBe(want.length);
    const order = [9, 5, 1, 4, 2, 3, 1];
    expect(selectedAmong(s, order.length, (i) => order[i])).toEqual(order.filter((id) => want.includes(id)));
  });

  it("holds a whole list of a million as one run and counts it against a page", () => {
    const all = Float64Array.from({ length: 1_000_000 }, (_, i) => i + 1);
    const s = toggleSelected(withIds(NO_SELECTION, all), 500_000);
    expect(s.added.size + s.removed.size).toBe(1);
    expect(selectionSize(s)).toBe(999_999);
    expect(countSelected(s, all)).toBe(999_999);
    expect(countSelected(s, ascending([1, 500_000, 2_000_000]))).toBe(1);
    expect(selectionSize(withoutIds(s, all))).toBe(0);
  });
});

describe("the head checkbox and the delete confirmation's names", () => {
  const row = (id: number) => ({
    id, name: `P${id}`, kind: "socks5", server: "h", port: 1, group: null, note: null, alive: null, latencyMs: null,
    exitIp: null, countryCode: null, checkedAt: null, hasIpChangeLink: false, ipChangeHost: null,
  });
  const rows = ProxyRows.of([7, 3, 5, 1].map(row));

  it.each<[Step[], number, number, string, number[]]>([
    [[], 0, 4, "none", [1, 3, 5, 7]],
    [[["tick", 5]], 0, 4, "some", [1, 3, 5, 7]],
    [[["with", [1, 3, 5, 7]]], 0, 4, "all", []],
    [[["with", [7, 3]]], 0, 2, "all", []],
    [[["with", [7, 3]], ["tick", 9]], 2, 4, "none", [1, 3, 5, 7, 9]],
  ])("%j on rows %i to %i", (steps, start, end, chosen, after) => {
    const s = apply(steps);
    expect(pageChosen(rows, start, end, s)).toBe(chosen);
    expect(selectedIds(togglePage(rows, start, end, s)).sort((a, b) => a - b)).toEqual(after);
  });

  it("names the first loaded targets and counts them without the rest", () => {
    expect(namesAmong(rows, [9, 5, 1, 7, 3], 2)).toEqual({ names: ["P5", "P1"], count: 4 });
    expect(namesAmong(rows, [], 5)).toEqual({ names: [], count: 0 });
  });
});

describe("the selection and the group filter after the list changed", () => {
  const shown = (ids: number[]) => ProxyRows.of(ids.map((id) => ({ id }) as ProxyRow));

  it.each<[string, Step[], number[], number[]]>([
    ["every chosen row still shown", [["with", [1, 2, 3]], ["tick", 9]], [1, 2, 3, 9, 10], [1, 2, 3, 9]],
    ["rows taken out of the view", [["with", [1, 2, 3]], ["tick", 2], ["tick", 9]], [1, 4], [1]],
    ["nothing shown any more", [["with", [5, 6]]], [], []],
    ["nothing chosen", [], [1, 2], []],
  ])("%s: the selection holds only rows shown", (_, steps, rows, expected) => {
    const before = apply(steps);
    const after = keepShown(before, shown(rows));
    expect(selectedIds(after).sort((a, b) => a - b)).toEqual(expected);
    if (selectionSize(before) === expected.length) expect(after).toBe(before);
  });

  const offered = [{ name: "A", count: 1 }, { name: "B", count: 2 }];
  it.each<[string, string, string | null, string | null]>([
    ["no group filter", "", "B", null],
    ["its group still offered", "A", "B", null],
    ["its rows moved to a group offered", "Gone", "B", "B"],
    ["its rows given no group", "Gone", "", ""],
    ["its group gone otherwise", "Gone", null, ""],
    ["its rows moved to a group not offered", "Gone", "C", ""],
  ])("the group filter with %s", (_, current, to, expected) => {
    expect(groupFilterAfter(offered, current, to)).toBe(expected);
  });
});

