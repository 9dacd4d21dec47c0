// The rows of a list answer, read from its JSON text as they are needed. A long list stays the text it arrived as,
// with each row's place and id beside it: a million parsed rows would take three times the text's memory and most
// of a second to build, and a page shows fifty of them. A row is parsed when it is asked for.
import type { ProxyRow } from "./proxyTypes";

// Rows kept parsed, so that a page shown again hands its rows out as the same objects.
const KEPT = 4096;

interface Text {
  pieces: string[];
  /** The first row of each piece. */
  firsts: number[];
  starts: Uint32Array;
  ids: Float64Array;
  ascending: boolean;
  byId?: Map<number, number>;
  kept: Map<number, ProxyRow>;
}

function pieceOf(text: Text, index: number): number {
  let lo = 0;
  let hi = text.firsts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (text.firsts[mid] <= index) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The piece that holds the row at index, where the row starts in it and where the next one does (or the piece
 * ends). */
function rowSpan(text: Text, index: number): { piece: string; start: number; next: number } {
  const p = pieceOf(text, index);
  const piece = text.pieces[p];
  const next = index + 1 < text.starts.length && index + 1 < (text.firsts[p + 1] ?? Infinity) ? text.starts[index + 1] : piece.length;
  return { piece, start: text.starts[index], next };
}

function parseRow(text: Text, index: number): ProxyRow {
  const { piece, start, next } = rowSpan(text, index);
  // The row ends at its closing brace, before the comma or bracket that follows it.
  return JSON.parse(piece.slice(start, piece.lastIndexOf("}", next - 1) + 1)) as ProxyRow;
}

/** The id written right after start, or NaN when there is none. */
function idAt(piece: string, start: number): number {
  let at = start;
  const negative = piece.charCodeAt(at) === 45;
  if (negative) at += 1;
  let n = 0;
  let digits = 0;
  for (let c = piece.charCodeAt(at); c >= 48 && c <= 57; c = piece.charCodeAt(++at), digits += 1) n = n * 10 + (c - 48);
  return digits === 0 ? Number.NaN : negative ? -n : n;
}

/** The name of the row at index, read from its text without parsing the rest of the row; undefined when the row
 * is not written as the back end writes it. Inside a string every quotation mark is escaped, so `"name":"` can only
 * be the key itself. */
function nameAt(text: Text, index: number): string | undefined {
  const { piece, start, next: end } = rowSpan(text, index);
  const key = piece.indexOf('"name":"', start);
  if (key < 0 || key >= end) return undefined;
  const from = key + 8;
  let close = piece.indexOf('"', from);
  if (close < 0 || close >= end) return undefined;
  const plain = piece.slice(from, close);
  if (!plain.includes("\\")) return plain;
  // A quotation mark after an odd run of backslashes is part of the name.
  for (let slashes = 0; ; slashes = 0) {
    while (piece.charCodeAt(close - 1 - slashes) === 92) slashes += 1;
    if (slashes % 2 === 0) break;
    close = piece.indexOf('"', close + 1);
    if (close < 0 || close >= end) return undefined;
  }
  return JSON.parse(piece.slice(from - 1, close + 1)) as string;
}

/** Finds the rows of an answer's pieces, one piece at a time as they arrive. Every row begins with the key the first
 * one begins with (`{"id":` from the back end), and nowhere else can a brace, a quotation mark, that key and a colon
 * follow each other: a quotation mark after a brace inside a row closes a string, and a comma, brace or bracket
 * follows it. */
class Scanner {
  private first: string | undefined;
  private readonly pieces: string[] = [];
  private readonly firsts: number[] = [];
  private starts = new Uint32Array(1024);
  private ids = new Float64Array(1024);
  private count = 0;

  add(piece: string) {
    if (this.pieces.length === 0) this.first = /^\s*\[\s*(\{"(?:[^"\\]|\\.)*":)/.exec(piece)?.[1];
    else if (!(this.first && piece.startsWith(this.first))) {
      // It continues the piece before it (a row longer than a part): that piece is read again, whole.
      const last = this.pieces.length - 1;
      this.count = this.firsts[last];
      this.pieces[last] += piece;
      this.scan(last);
      return;
    }
    this.pieces.push(piece);
    this.firsts.push(this.count);
    this.scan(this.pieces.length - 1);
  }

  private scan(index: number) {
    const { first } = this;
    const piece = this.pieces[index];
    if (!first) return;
    for (let at = piece.indexOf(first); at >= 0; at = piece.indexOf(first, at + first.length)) {
      if (this.count === this.starts.length) {
        const starts = new Uint32Array(this.count * 2);
        starts.set(this.starts);
        this.starts = starts;
        const ids = new Float64Array(this.count * 2);
        ids.set(this.ids);
        this.ids = ids;
      }
      this.starts[this.count] = at;
      this.ids[this.count] = first === '{"id":' ? idAt(piece, at + first.length) : Number.NaN;
      this.count += 1;
    }
  }

  finish(): Text {
    const { count } = this;
    const text: Text = {
      pieces: this.pieces, firsts: this.firsts, starts: this.starts.slice(0, count), ids: this.ids.slice(0, count),
      ascending: true, kept: new Map(),
    };
    for (let i = 0; i < count; i++) {
      if (Number.isNaN(text.ids[i])) text.ids[i] = parseRow(text, i).id;
      if (i > 0 && !(text.ids[i - 1] < text.ids[i])) text.ascending = false;
    }
    return text;
  }
}

/** The place of id among ascending ids, or -1. */
export function sortedIndexOf(sorted: ArrayLike<number>, id: number): number {
  const at = lowerBound(sorted, id);
  return at < sorted.length && sorted[at] === id ? at : -1;
}

/** The first index below end whose id is not below id (end when none is). */
export function lowerBound(sorted: ArrayLike<number>, id: number, end = sorted.length): number {
  let lo = 0;
  let hi = end;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid] < id) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export class ProxyRows {
  readonly length: number;
  private readonly text: Text;
  /** Rows replaced since the answer came (check results), by place. Shared with the versions before: a check of
   * every row replaces them one by one, and each version is dropped for the next. */
  private readonly replaced: Map<number, ProxyRow>;

  private constructor(text: Text, replaced: Map<number, ProxyRow>) {
    this.text = text;
    this.replaced = replaced;
    this.length = text.starts.length;
  }

  /** The rows of a list answer's JSON text, given in pieces that joined give the whole text. */
  static fromText(pieces: readonly string[]): ProxyRows {
    const scanner = new Scanner();
    for (const piece of pieces) scanner.add(piece);
    return new ProxyRows(scanner.finish(), new Map());
  }

  /** The same for pieces still arriving, in order: each is read as soon as it and those before it are there. */
  static async read(pieces: readonly (string | PromiseLike<string>)[]): Promise<ProxyRows> {
    const scanner = new Scanner();
    for (const piece of pieces) scanner.add(await piece);
    return new ProxyRows(scanner.finish(), new Map());
  }

  static of(rows: readonly ProxyRow[]): ProxyRows {
    return ProxyRows.fromText([JSON.stringify(rows)]);
  }

  /** The row at index, the same object each time while it is kept. */
  at(index: number): ProxyRow {
    const replaced = this.replaced.get(index);
    if (replaced) return replaced;
    const kept = this.text.kept.get(index);
    if (kept) return kept;
    if (this.text.kept.size >= KEPT) this.text.kept.clear();
    const row = parseRow(this.text, index);
    this.text.kept.set(index, row);
    return row;
  }

  /** The row at index, parsed anew and not kept: for a pass over every row. */
  read(index: number): ProxyRow {
    return this.replaced.get(index) ?? parseRow(this.text, index);
  }

  /** The name of the row at index without parsing the row: for a pass over every name (a tenth of the time). */
  name(index: number): string {
    const row = this.replaced.get(index) ?? this.text.kept.get(index);
    return row ? row.name : nameAt(this.text, index) ?? parseRow(this.text, index).name;
  }

  slice(start = 0, end = this.length): ProxyRow[] {
    const out: ProxyRow[] = [];
    for (let i = Math.max(0, start); i < Math.min(end, this.length); i++) out.push(this.at(i));
    return out;
  }

  id(index: number): number {
    return this.text.ids[index];
  }

  /** Every id, in row order. */
  ids(): number[] {
    return Array.from(this.text.ids);
  }

  /** The place of the row with this id, or -1. */
  indexOf(id: number | null | undefined): number {
    if (id === null || id === undefined) return -1;
    const { ids } = this.text;
    if (!this.text.ascending) return (this.text.byId ??= new Map(Array.from(ids, (v, i) => [v, i]))).get(id) ?? -1;
    return sortedIndexOf(ids, id);
  }

  /** The ids of the rows from start to end in ascending order; not to be changed (it may be the rows' own). */
  sortedIds(start = 0, end = this.length): Float64Array {
    const run = this.text.ids.subarray(Math.max(0, start), Math.min(end, this.length));
    return this.text.ascending ? run : run.slice().sort();
  }

  has(id: number | null | undefined): boolean {
    return this.indexOf(id) >= 0;
  }

  /** The row with this id, or null. */
  byId(id: number | null | undefined): ProxyRow | null {
    const index = this.indexOf(id);
    return index < 0 ? null : this.at(index);
  }

  /** The place of the first row that meets test, or -1. */
  findIndex(test: (row: ProxyRow) => boolean): number {
    for (let i = 0; i < this.length; i++) if (test(this.read(i))) return i;
    return -1;
  }

  /** The same rows with the one of row's id replaced by it; itself when no row has that id. */
  replace(row: ProxyRow): ProxyRows {
    const index = this.indexOf(row.id);
    if (index < 0) return this;
    this.replaced.set(index, row);
    return new ProxyRows(this.text, this.replaced);
  }
}

export const NO_ROWS = ProxyRows.of([]);
