// Pure pieces of the proxy list: the filter sent, paging after a size change, check results and dead counts.
import type { ProxyRows } from "../../bridge/proxyRows";
import type { CheckItem, GroupCount, ProxyFilter } from "../../bridge/proxyTypes";
import { effectivePageSize, type PageSize } from "../../format/pageSize";
import { NO_SELECTION, countSelected, selectedAmong, selectionSize, withIds, withoutIds, type Selection } from "./selection";

export type AliveFilter = "all" | "alive" | "dead";

export function buildFilter(search: string, group: string, alive: AliveFilter): ProxyFilter {
  return {
    search: search.trim() || null,
    group: group || null,
    alive: alive === "all" ? null : alive === "alive",
  };
}

export const filterActive = (f: ProxyFilter) => f.search !== null || f.group !== null || f.alive !== null;

/** The group filter once the groups offered are read, when current is no longer among them: `to` where the user's
 * own edit moved the rows it showed into a group offered ("" when it took them out of every group), else none
 * (""). Null while current stays offered. */
export function groupFilterAfter(offered: readonly GroupCount[], current: string, to: string | null): string | null {
  if (!current || offered.some((g) => g.name === current)) return null;
  return to && offered.some((g) => g.name === to) ? to : "";
}

/** The page that keeps the first shown row in view after the page size changes. */
export function pageAfterSizeChange(start: number, size: PageSize, count: number): number {
  return Math.floor(start / effectivePageSize(size, count)) + 1;
}

export function applyCheckItem(rows: ProxyRows, item: CheckItem, nowSeconds: number): ProxyRows {
  // Read and let go, not kept: a check's hundred thousand results would churn the rows kept for the page shown.
  const index = rows.indexOf(item.id);
  if (index < 0) return rows;
  const r = rows.read(index);
  return rows.replace({
    ...r,
    alive: item.alive,
    latencyMs: item.latencyMs,
    exitIp: item.exitIp,
    countryCode: item.countryCode ? item.countryCode : r.countryCode,
    checkedAt: nowSeconds,
  });
}

/** How many dead proxies a purge removes; the one in use is kept. */
export function deadCount(dead: ProxyRows, inUseId: number | null) {
  const keepsActive = dead.has(inUseId);
  return { count: dead.length - (keepsActive ? 1 : 0), keepsActive };
}

/** How many of ids (each counted once) the rows do not hold. */
export function goneAmong(rows: ProxyRows, ids: readonly number[]): number {
  let gone = 0;
  for (const id of new Set(ids)) if (!rows.has(id)) gone += 1;
  return gone;
}

/** A name lookup over the rows. */
export function nameLookup(rows: ProxyRows): (id: number) => string | undefined {
  return (id) => rows.byId(id)?.name;
}

/** The names of the first `shown` ids that are among the rows, and how many of the ids are, without parsing
 * rows: a delete confirmation for a whole list of a million names five. */
export function namesAmong(rows: ProxyRows, ids: readonly number[], shown: number): { names: string[]; count: number } {
  const names: string[] = [];
  let count = 0;
  for (const id of ids) {
    const index = rows.indexOf(id);
    if (index < 0) continue;
    count += 1;
    if (names.length < shown) names.push(rows.name(index));
  }
  return { names, count };
}

/** The selected ids among the loaded rows, in row order. */
export function selectedInRows(rows: ProxyRows, selection: Selection): number[] {
  return selectionSize(selection) === 0 ? [] : selectedAmong(selection, rows.length, (i) => rows.id(i));
}

/** The selection without the chosen rows that rows does not hold; itself when it holds them all. */
export function keepShown(selection: Selection, rows: ProxyRows): Selection {
  const size = selectionSize(selection);
  if (size === 0 || countSelected(selection, rows.sortedIds()) === size) return selection;
  return withIds(NO_SELECTION, Float64Array.from(selectedInRows(rows, selection)).sort());
}

/** How much of the page from start to end is selected. */
export function pageChosen(rows: ProxyRows, start: number, end: number, selection: Selection): "none" | "some" | "all" {
  if (end <= start || selectionSize(selection) === 0) return "none";
  const n = countSelected(selection, rows.sortedIds(start, end));
  return n === 0 ? "none" : n === end - start ? "all" : "some";
}

/** The selection after a click on the head checkbox: without the page's rows when every one was selected, else with
 * all of them. */
export function togglePage(rows: ProxyRows, start: number, end: number, selection: Selection): Selection {
  const page = rows.sortedIds(start, end);
  if (page.length === 0) return selection;
  return countSelected(selection, page) === page.length ? withoutIds(selection, page) : withIds(selection, page);
}
