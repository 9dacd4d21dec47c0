// Finding a proxy by the start of its entry while a person types, as a drop-down finds one, at any length of list.
// The rows' names are read once and put in order, so a key is a binary search instead of a pass over a million
// entries (a pass takes the window up to a tenth of a second). The index is built in slices; until it is ready, a
// search walks the names already read, also in slices.

/** Keys typed within this pause of each other make one text to look for. */
export const TYPE_AHEAD_PAUSE_MS = 1000;

/** What joins the parts of an entry: the name comes first, the rest after this. */
export const SEPARATOR = " · ";

/** The case-insensitive form of an entry's text. */
export function fold(text: string): string {
  return text.toLowerCase();
}

export interface Typed {
  text: string;
  at: number;
}

/** The text typed so far after one more key at now. */
export function typeKey(typed: Typed | null, key: string, now: number): Typed {
  return isTyping(typed, now) ? { text: typed!.text + key, at: now } : { text: key, at: now };
}

/** Whether a key at now goes on with typed (a space then belongs to the text instead of opening the list). */
export function isTyping(typed: Typed | null, now: number): boolean {
  return typed !== null && now - typed.at < TYPE_AHEAD_PAUSE_MS;
}

/** What to look for, and from which entry on: one character typed again and again steps through the entries that
 * start with it, from the one after the current; a longer text is looked for from the current entry on. */
export function lookFor(text: string, current: number, count: number): { prefix: string; from: number } {
  const chars = [...text];
  if (chars.every((c) => c === chars[0])) return { prefix: chars[0], from: (current + 1) % Math.max(1, count) };
  return { prefix: text, from: Math.max(0, current) };
}

/** Rows ordered by their names, equal names in row order, sorted a slice at a time. */
class MergeSort {
  private a: Uint32Array;
  private b: Uint32Array;
  private width = 1;
  private lo = 0;
  private merging = false;
  private i = 0;
  private j = 0;
  private k = 0;
  private mid = 0;
  private hi = 0;

  constructor(private readonly names: readonly string[]) {
    this.a = new Uint32Array(names.length);
    for (let row = 0; row < names.length; row++) this.a[row] = row;
    this.b = new Uint32Array(names.length);
  }

  get sorted(): Uint32Array {
    return this.a;
  }

  /** Sorts while more() allows; true once done. */
  run(more: () => boolean): boolean {
    const { names } = this;
    const n = names.length;
    let { a, b, width, lo, merging, i, j, k, mid, hi } = this;
    const save = () => Object.assign(this, { a, b, width, lo, merging, i, j, k, mid, hi });
    // Rows placed since the clock was last looked at.
    let placed = 0;
    const stop = () => {
      placed = 0;
      if (more()) return false;
      save();
      return true;
    };
    for (; width < n; [a, b] = [b, a], width *= 2, lo = 0) {
      for (; lo < n; lo += 2 * width, merging = false) {
        if (!merging) {
          mid = Math.min(lo + width, n);
          hi = Math.min(lo + 2 * width, n);
          [i, j, k, merging] = [lo, mid, lo, true];
          // Runs already in order (a list imported sorted) are copied as they are.
          if (mid < hi && !(names[a[mid]] < names[a[mid - 1]])) {
            b.set(a.subarray(lo, hi), lo);
            k = hi;
            placed += hi - lo;
            if (placed >= 4096 && stop()) return false;
          }
        }
        while (k < hi) {
          // Ties take the left run: equal names stay in row order.
          if (i < mid && (j >= hi || !(names[a[j]] < names[a[i]]))) b[k++] = a[i++];
          else b[k++] = a[j++];
          if (++placed >= 4096 && stop()) return false;
        }
      }
    }
    save();
    return true;
  }
}

/** Names this many at a time lie side by side in one text once the index is ready. */
const PACKED = 1024;

/** The names of a list's rows, folded, for finding entries by their start. */
export class NameIndex {
  readonly count: number;
  private nameOf: ((index: number) => string) | null;
  /** The names read so far, one text each, while the index is built. */
  private names: string[] = [];
  /** Once it is ready, the names PACKED to a text, each from its start to the next one's: a million texts of
   * their own took a hundred megabytes for as long as Home's list lived, a tenth of that side by side. */
  private packed: string[] = [];
  private starts: Uint32Array | null = null;
  /** Rows by name once the index is ready. */
  order: Uint32Array | null = null;
  private sorting: MergeSort | null = null;

  constructor(count: number, nameOf: (index: number) => string) {
    this.count = count;
    this.nameOf = nameOf;
  }

  get ready(): boolean {
    return this.order !== null;
  }

  /** How many names are read (all of them once the index is ready). */
  get read(): number {
    return this.starts ? this.count : this.names.length;
  }

  /** The folded name of a row read. */
  name(row: number): string {
    const { starts } = this;
    if (!starts) return this.names[row];
    const base = starts[row - (row % PACKED)];
    return this.packed[Math.floor(row / PACKED)].slice(starts[row] - base, starts[row + 1] - base);
  }

  /** Builds while more() allows: reads the names in row order, then sorts them. True once ready. */
  build(more: () => boolean): boolean {
    if (this.ready) return true;
    const { names, count } = this;
    while (names.length < count) {
      const read: string[] = [];
      for (let i = names.length; i < Math.min(count, names.length + 1024); i++) read.push(this.nameOf!(i));
      // Folded together and split again, a thousand names lie side by side instead of each inside the answer's
      // whole text: the sort then reads a few megabytes instead of hundreds, at twice the speed.
      const folded = fold(read.join("\n")).split("\n");
      names.push(...(folded.length === read.length ? folded : read.map(fold)));
      if (!more()) return false;
    }
    this.sorting ??= new MergeSort(names);
    if (!this.sorting.run(more)) return false;
    this.order = this.sorting.sorted;
    this.sorting = null;
    this.pack();
    return true;
  }

  private pack() {
    const { names } = this;
    const starts = new Uint32Array(names.length + 1);
    for (let row = 0, at = 0; row <= names.length; at += names[row]?.length ?? 0, row++) starts[row] = at;
    for (let first = 0; first < names.length; first += PACKED) this.packed.push(names.slice(first, first + PACKED).join(""));
    this.starts = starts;
    this.names = [];
    this.nameOf = null;
  }

}

/** Rows after the current one looked at before the ordered names. */
const NEAR_ROWS = 256;

/** The first place in order whose name is not below text. */
function lowerBound(index: NameIndex, order: Uint32Array, text: string): number {
  let [lo, hi] = [0, order.length];
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (index.name(order[mid]) < text) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The first place in lo..hi of order where test stops holding (it holds for a first run there, then never). */
function runEnd(order: Uint32Array, lo: number, hi: number, test: (row: number) => boolean): number {
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (test(order[mid])) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * One search: the first row at or after from (else the first row) whose entry starts with prefix. An entry is the
 * row's name, the separator and more; entryOf gives its folded text and is asked only for rows whose whole name
 * the prefix runs past (or whose name is empty). found is the row, -1 when none, undefined while not known yet:
 * with the index ready it is known at once, before that advance walks the names read so far.
 */
export class Lookup {
  found: number | undefined;
  private readonly prefix: string;
  /** Names the prefix may run past: its starts that end where the separator could begin. */
  private readonly pastNames: Set<string>;
  private at: number;
  private wrapped = false;

  constructor(
    private readonly index: NameIndex,
    prefix: string,
    private readonly from: number,
    private readonly entryOf: (row: number) => string,
  ) {
    this.prefix = fold(prefix);
    const p = this.prefix;
    this.pastNames = new Set([""]);
    for (let k = 1; k < p.length; k++) if (SEPARATOR.startsWith(p.slice(k, k + SEPARATOR.length))) this.pastNames.add(p.slice(0, k));
    this.at = from;
    if (index.count === 0) this.found = -1;
    else if (index.order) this.found = this.search(index.order);
  }

  private matches(row: number): boolean {
    const name = this.index.name(row);
    return name.startsWith(this.prefix) || (this.pastNames.has(name) && this.entryOf(row).startsWith(this.prefix));
  }

  /** Walks the names read so far while more() allows (checked every 1024 rows). */
  advance(more: () => boolean): void {
    const { index, from } = this;
    for (let steps = 1; this.found === undefined; steps++) {
      if (!this.wrapped && this.at >= index.read) {
        if (index.read < index.count) return; // waits for more names
        [this.wrapped, this.at] = [true, 0];
      }
      if (this.wrapped && this.at >= from) this.found = -1;
      else if (this.matches(this.at)) this.found = this.at;
      else this.at += 1;
      if ((steps & 1023) === 0 && !more()) return;
    }
  }

  private search(order: Uint32Array): number {
    const { index, prefix, from } = this;
    // Where many names start with the prefix (its first letters), one of the next few rows usually does: a pass
    // over them is cheaper than one over the whole run.
    for (let row = from; row < Math.min(index.count, from + NEAR_ROWS); row++) if (this.matches(row)) return row;
    let after = Infinity;
    let first = Infinity;
    // Every name that starts with the prefix: one run of the order.
    const lo = lowerBound(index, order, prefix);
    const hi = runEnd(order, lo, order.length, (row) => index.name(row).startsWith(prefix));
    for (let at = lo; at < hi; at++) {
      const row = order[at];
      if (row >= from) after = Math.min(after, row);
      else first = Math.min(first, row);
    }
    // Names the prefix runs past, each a run of equal names in row order: the first whose entry matches counts.
    for (const name of this.pastNames) {
      const start = lowerBound(index, order, name);
      const end = runEnd(order, start, order.length, (row) => index.name(row) === name);
      const split = runEnd(order, start, end, (row) => row < from);
      for (let at = split; at < end && order[at] < after; at++)
        if (this.entryOf(order[at]).startsWith(prefix)) after = order[at];
      for (let at = start; at < split && order[at] < first; at++)
        if (this.entryOf(order[at]).startsWith(prefix)) first = order[at];
    }
    return after < Infinity ? after : first < Infinity ? first : -1;
  }
}
