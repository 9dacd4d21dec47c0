// Pure pieces of the proxy list: the filter sent, paging after a size change, check results and dead counts.
import type { CheckItem, ProxyFilter, ProxyRow } from "../../bridge/proxyTypes";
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

export function applyCheckItem(rows: readonly ProxyRow[], item: CheckItem, nowSeconds: number): ProxyRow[] {
  return rows.map((r) =>
    r.id !== item.id
      ? r
      : {
          ...r,
          alive: item.alive,
          latencyMs: item.latencyMs,
          exitIp: item.exitIp,
          countryCode: item.countryCode ? item.countryCode : r.countryCode,
          checkedAt: nowSeconds,
        },
  );
}

/** How many dead proxies a purge removes; the one in use is kept. */
export function deadCount(dead: readonly ProxyRow[], inUseId: number | null) {
  const keepsActive = inUseId !== null && dead.some((r) => r.id === inUseId);
  return { count: dead.length - (keepsActive ? 1 : 0), keepsActive };
}

/** A name lookup over the rows; its table is built at the first look-up, so a long list costs nothing until
 * a dialog needs a name. */
export function nameLookup(rows: readonly ProxyRow[]): (id: number) => string | undefined {
  let names: Map<number, string> | undefined;
  return (id) => (names ??= new Map(rows.map((r) => [r.id, r.name]))).get(id);
}

/** The selected ids among the loaded rows, in row order. */
export function selectedInRows(rows: readonly ProxyRow[], selection: ReadonlySet<number>): number[] {
  return rows.filter((r) => selection.has(r.id)).map((r) => r.id);
}
