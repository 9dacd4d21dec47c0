// Pure pieces of the proxy list: the filter sent, paging after a size change, check results and dead counts.
import type { ProxyRows } from "../../bridge/proxyRows";
import type { CheckItem, ProxyFilter } from "../../bridge/proxyTypes";
import { effectivePageSize, type PageSize } from "../../format/pageSize";

export type AliveFilter = "all" | "alive" | "dead";

export function buildFilter(search: string, group: string, alive: AliveFilter): ProxyFilter {
  return {
    search: search.trim() || null,
    group: group || null,
    alive: alive === "all" ? null : alive === "alive",
  };
}

export const filterActive = (f: ProxyFilter) => f.search !== null || f.group !== null || f.alive !== null;

/** The page that keeps the first shown row in view after the page size changes. */
export function pageAfterSizeChange(start: number, size: PageSize, count: number): number {
  return Math.floor(start / effectivePageSize(size, count)) + 1;
}

export function applyCheckItem(rows: ProxyRows, item: CheckItem, nowSeconds: number): ProxyRows {
  const r = rows.byId(item.id);
  if (!r) return rows;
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

/** A name lookup over the rows. */
export function nameLookup(rows: ProxyRows): (id: number) => string | undefined {
  return (id) => rows.byId(id)?.name;
}

/** The selected ids among the loaded rows, in row order. */
export function selectedInRows(rows: ProxyRows, selection: ReadonlySet<number>): number[] {
  if (selection.size === 0) return [];
  const out: number[] = [];
  for (let i = 0; i < rows.length; i++) if (selection.has(rows.id(i))) out.push(rows.id(i));
  return out;
}
