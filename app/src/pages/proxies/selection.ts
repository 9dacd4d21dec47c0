// The chosen proxies of the list. A page chosen at once (with every row on one page, a whole list of perhaps a
// million) is held as one ascending run of ids rather than a set of every id; single ticks after it are kept beside
// the run.
import { lowerBound, sortedIndexOf } from "../../bridge/proxyRows";

export interface Selection {
  /** Chosen ids, ascending, no repeats. */
  readonly run: Float64Array;
  /** Chosen ids outside the run. */
  readonly added: ReadonlySet<number>;
  /** Ids of the run no longer chosen. */
  readonly removed: ReadonlySet<number>;
}

export const NO_SELECTION: Selection = { run: new Float64Array(0), added: new Set(), removed: new Set() };

/** Whether the ascending ids hold id. */
const sortedHas = (sorted: ArrayLike<number>, id: number) => sortedIndexOf(sorted, id) >= 0;

export function isSelected(s: Selection, id: number): boolean {
  return s.added.has(id) || (!s.removed.has(id) && sortedHas(s.run, id));
}

export function selectionSize(s: Selection): number {
  return s.run.length - s.removed.size + s.added.size;
}

export function toggleSelected(s: Selection, id: number): Selection {
  const added = new Set(s.added);
  const removed = new Set(s.removed);
  if (added.has(id)) added.delete(id);
  else if (!sortedHas(s.run, id)) added.add(id);
  else if (removed.has(id)) removed.delete(id);
  else removed.add(id);
  return { run: s.run, added, removed };
}

/** Every chosen id: the run's in ascending order, then the single ticks in the order they were made. */
export function selectedIds(s: Selection): number[] {
  const out: number[] = [];
  for (const id of s.run) if (!s.removed.has(id)) out.push(id);
  for (const id of s.added) out.push(id);
  return out;
}

/** The chosen ones of count ids in their order (idAt gives each): one walk along the run where they ascend, as a
 * list's rows do, rather than a search per id. */
export function selectedAmong(s: Selection, count: number, idAt: (index: number) => number): number[] {
  const out: number[] = [];
  const { run, added, removed } = s;
  let j = 0;
  let before = -Infinity;
  for (let i = 0; i < count; i++) {
    const id = idAt(i);
    // Out of order: back to the first run id not below it.
    if (id < before) j = lowerBound(run, id, j);
    before = id;
    while (j < run.length && run[j] < id) j += 1;
    const chosen = j < run.length && run[j] === id ? removed.size === 0 || !removed.has(id) : added.size > 0 && added.has(id);
    if (chosen) out.push(id);
  }
  return out;
}

/** How many of the ascending ids a and b have in common. */
function commonCount(a: ArrayLike<number>, b: ArrayLike<number>): number {
  const [small, large] = a.length <= b.length ? [a, b] : [b, a];
  let n = 0;
  // A page against a long run: a search per id of the page; else one walk over both.
  if (small.length * 32 < large.length) {
    for (let i = 0; i < small.length; i++) if (sortedHas(large, small[i])) n += 1;
    return n;
  }
  for (let i = 0, j = 0; i < a.length && j < b.length; ) {
    if (a[i] === b[j]) {
      n += 1;
      i += 1;
      j += 1;
    } else if (a[i] < b[j]) i += 1;
    else j += 1;
  }
  return n;
}

/** How many of the ascending ids are chosen. */
export function countSelected(s: Selection, sorted: ArrayLike<number>): number {
  let n = commonCount(s.run, sorted);
  for (const id of s.removed) if (sortedHas(sorted, id)) n -= 1;
  for (const id of s.added) if (sortedHas(sorted, id)) n += 1;
  return n;
}

/** The ids of a that b lacks, both ascending. */
function without(a: Float64Array, b: ArrayLike<number>): Float64Array {
  const out = new Float64Array(a.length);
  let n = 0;
  for (let i = 0, j = 0; i < a.length; i++) {
    while (j < b.length && b[j] < a[i]) j += 1;
    if (!(j < b.length && b[j] === a[i])) out[n++] = a[i];
  }
  return out.slice(0, n);
}

/** The selection with every one of the ascending ids chosen. */
export function withIds(s: Selection, sorted: ArrayLike<number>): Selection {
  const run = new Float64Array(s.run.length + sorted.length);
  let n = 0;
  for (let i = 0, j = 0; i < s.run.length || j < sorted.length; ) {
    const next = j >= sorted.length || (i < s.run.length && s.run[i] <= sorted[j]) ? s.run[i++] : sorted[j++];
    if (n === 0 || run[n - 1] !== next) run[n++] = next;
  }
  const added = new Set([...s.added].filter((id) => !sortedHas(sorted, id)));
  const removed = new Set([...s.removed].filter((id) => !sortedHas(sorted, id)));
  return { run: run.slice(0, n), added, removed };
}

/** The selection with none of the ascending ids chosen. */
export function withoutIds(s: Selection, sorted: ArrayLike<number>): Selection {
  const run = without(s.run, sorted);
  const added = new Set([...s.added].filter((id) => !sortedHas(sorted, id)));
  const removed = new Set([...s.removed].filter((id) => sortedHas(run, id)));
  return { run, added, removed };
}

/** The ids as an ascending run. */
export function ascending(ids: readonly number[]): Float64Array {
  return Float64Array.from(ids).sort();
}
