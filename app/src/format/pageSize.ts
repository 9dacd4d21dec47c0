// Rows per page of long lists, stored under kavrel.page-size.
export type PageSize = 10 | 20 | 50 | 100 | "all";
export const PAGE_SIZES: readonly PageSize[] = [10, 20, 50, 100, "all"];
export const PAGE_SIZE_KEY = "kavrel.page-size";

export function normalisePageSize(value: unknown): PageSize {
  if (value === "all") return "all";
  let n: number | undefined;
  if (typeof value === "number") n = value;
  else if (typeof value === "string" && /^[0-9]+$/.test(value)) n = Number(value);
  return n === 10 || n === 20 || n === 50 || n === 100 ? n : 50;
}

export function readPageSize(): PageSize {
  try {
    return normalisePageSize(window.localStorage.getItem(PAGE_SIZE_KEY));
  } catch {
    return 50;
  }
}

export function storePageSize(size: PageSize) {
  try {
    window.localStorage.setItem(PAGE_SIZE_KEY, String(size));
  } catch {
    // Storage blocked: the choice holds for this page only.
  }
}

export function effectivePageSize(size: PageSize, count: number): number {
  return size === "all" ? Math.max(1, count) : size;
}

/** Anything with a length that hands out a run of its items. */
export interface Sliceable<T> {
  readonly length: number;
  slice(start: number, end: number): T[];
}

/** The page shown of count rows: the clamped page number, the number of pages and the page's first and after-last
 * row. */
export function pageSpan(count: number, page: number, size: number) {
  const s = Math.max(1, Math.floor(size));
  const pages = Math.max(1, Math.ceil(count / s));
  const floored = Math.floor(page);
  const p = Math.min(pages, Math.max(1, Number.isNaN(floored) || floored === 0 ? 1 : floored));
  const start = (p - 1) * s;
  return { page: p, pages, start, end: Math.min(count, start + s) };
}

export function paginate<T>(items: Sliceable<T>, page: number, size: number) {
  const { page: p, pages, start, end } = pageSpan(items.length, page, size);
  return { items: items.slice(start, end), page: p, pages, start };
}
