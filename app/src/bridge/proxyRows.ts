// The rows of a list answer, read from its JSON text as they are needed. A long list stays the text it arrived as,
// with each row's place and id beside it: a million parsed rows would take three times the text's memory and most
// of a second to build, and a page shows fifty of them. A row is parsed when it is asked for.
import type { ProxyRow } from "./proxyTypes";

// Rows kept parsed, so that a page shown again hands its rows out as the same objects.
const KEPT = 4096;
// Replaced rows held as objects before they are written into the text: a check's results arrive a few at a time,
// and each piece they fall in is written anew once per this many rather than once per result.
const PENDING = 2048;

interface Text {
  pieces: string[];
  /** The first row of each piece. */
  firsts: number[];
  starts: Uint32Array;
  ids: Float64Array;
  ascending: boolean;
  kept: Map<number, ProxyRow>;
  /** Rows replaced and not yet written into the text (edits, check results), by their place in the text; and a
   * mark per place, for a pass over every row that asks of each whether it was. */
  replaced: Map<number, ProxyRow>;
  marked: Uint8Array;
  /** The piece pieceOf found last: a pass over every row stays in one piece for thousands of rows. */
  lastPiece: number;
  /** Each piece's names and servers for a search, made when one first needs them. */
  columns: (Column | undefined)[];
  /** Each piece's rows' groups as numbers (see groupsOf), made when a group filter first needs them, and the number
   * of each group seen. */
  groups: (Uint32Array | undefined)[];
  groupNumbers: Map<string, number>;
}

function pieceOf(text: Text, index: number): number {
  const last = text.lastPiece;
  if (text.firsts[last] <= index && index < (text.firsts[last + 1] ?? Infinity)) return last;
  let lo = 0;
  let hi = text.firsts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (text.firsts[mid] <= index) lo = mid;
    else hi = mid - 1;
  }
  text.lastPiece = lo;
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

/** The text of the row at index, from its brace to its closing brace (before the comma or bracket that follows). */
function rowText(text: Text, index: number): string {
  const { piece, start, next } = rowSpan(text, index);
  return piece.slice(start, piece.lastIndexOf("}", next - 1) + 1);
}

function parseRow(text: Text, index: number): ProxyRow {
  return JSON.parse(rowText(text, index)) as ProxyRow;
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

/** The text member of the row at index under key (`"name":"`), read from its text without parsing the rest of the
 * row: a text, null when the member is null, undefined when the row is not written as the back end writes it.
 * Inside a string every quotation mark is escaped, so a quotation mark, the key, a quotation mark and a colon can
 * only be the key itself. */
function textAt(text: Text, index: number, key: string): string | null | undefined {
  const { piece, start, next: end } = rowSpan(text, index);
  const at = piece.indexOf(key, start);
  if (at < 0 || at >= end) return undefined;
  const from = at + key.length;
  if (piece.startsWith("null", from)) return null;
  if (piece.charCodeAt(from) !== 34) return undefined;
  let close = piece.indexOf('"', from + 1);
  if (close < 0 || close >= end) return undefined;
  const plain = piece.slice(from + 1, close);
  if (!plain.includes("\\")) return plain;
  // A quotation mark after an odd run of backslashes is part of the text.
  for (let slashes = 0; ; slashes = 0) {
    while (piece.charCodeAt(close - 1 - slashes) === 92) slashes += 1;
    if (slashes % 2 === 0) break;
    close = piece.indexOf('"', close + 1);
    if (close < 0 || close >= end) return undefined;
  }
  return JSON.parse(piece.slice(from, close + 1)) as string;
}

/** The names and servers of a piece's rows one after another, each followed by a NUL, for a search that reads them
 * natively rather than row by row (a million rows read one by one took 0.4–0.7 s in the window); where each row's
 * begin; and the rows searched apart, as parsed: those not written as the back end writes them, and those whose
 * name or server holds a NUL of its own. */
interface Column {
  text: string;
  starts: Uint32Array;
  odd: number[];
}

function columnOf(text: Text, p: number): Column {
  const made = text.columns[p];
  if (made) return made;
  const first = text.firsts[p];
  const end = text.firsts[p + 1] ?? text.starts.length;
  const parts: string[] = [];
  const starts = new Uint32Array(end - first + 1);
  const odd: number[] = [];
  let at = 0;
  for (let place = first; place < end; place++) {
    starts[place - first] = at;
    const name = textAt(text, place, KEYS.name);
    const server = textAt(text, place, KEYS.server);
    if (name === undefined || server === undefined || name?.includes("\0") || server?.includes("\0")) {
      odd.push(place);
      continue;
    }
    const entry = `${name ?? ""}\0${server ?? ""}\0`;
    parts.push(entry);
    at += entry.length;
  }
  starts[end - first] = at;
  const column = { text: parts.join(""), starts, odd };
  text.columns[p] = column;
  return column;
}

// A row's group number: none, or one whose text is not written as the back end writes it (read by parsing the row).
const NO_GROUP = 0;
const UNREAD_GROUP = 0xffffffff;

/** The groups of a piece's rows as numbers, the same number for the same group: a group filter then compares
 * numbers. Reading each row's group from the text took a filter of a million rows half a second every time. */
function groupsOf(text: Text, p: number): Uint32Array {
  const made = text.groups[p];
  if (made) return made;
  const first = text.firsts[p];
  const end = text.firsts[p + 1] ?? text.starts.length;
  const numbers = new Uint32Array(end - first);
  for (let place = first; place < end; place++) {
    const group = textAt(text, place, KEYS.group);
    let n = group === undefined ? UNREAD_GROUP : group === null ? NO_GROUP : text.groupNumbers.get(group);
    if (n === undefined) text.groupNumbers.set(group!, (n = text.groupNumbers.size + 1));
    numbers[place - first] = n;
  }
  text.groups[p] = numbers;
  return numbers;
}

/** The row's liveness read from its text: true, false, null, or undefined when not written so. */
function aliveAt(text: Text, index: number): boolean | null | undefined {
  const { piece, start, next: end } = rowSpan(text, index);
  const at = piece.indexOf('"alive":', start);
  if (at < 0 || at >= end) return undefined;
  const c = piece.charCodeAt(at + 8);
  return c === 116 ? true : c === 102 ? false : c === 110 ? null : undefined;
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
      ascending: true, kept: new Map(), replaced: new Map(), marked: new Uint8Array(count), lastPiece: 0,
      columns: [], groups: [], groupNumbers: new Map(),
    };
    for (let i = 0; i < count; i++) {
      if (Number.isNaN(text.ids[i])) text.ids[i] = parseRow(text, i).id;
      if (i > 0 && !(text.ids[i - 1] < text.ids[i])) text.ascending = false;
    }
    return text;
  }
}

function replaceAt(text: Text, place: number, row: ProxyRow) {
  text.replaced.set(place, row);
  text.marked[place] = 1;
  if (text.replaced.size >= PENDING) writeReplaced(text);
}

/** Writes the rows replaced into the text, each piece that holds one written anew once, and lets their objects go:
 * the list stays the text it arrived as however many rows are replaced (as objects, every row a check of 100,000
 * touched stayed beside its text until the list was read again). fresh: rows' texts to write as well (a catch-up's rows as read), by
 * place; they come after the replaced rows. */
function writeReplaced(text: Text, fresh: ReadonlyMap<number, string> = new Map()) {
  const rows = new Map<number, string>();
  for (const [place, row] of text.replaced) rows.set(place, JSON.stringify(row));
  for (const [place, row] of fresh) rows.set(place, row);
  const places = Array.from(rows.keys()).sort((a, b) => a - b);
  for (let at = 0; at < places.length; ) {
    const p = pieceOf(text, places[at]);
    const end = text.firsts[p + 1] ?? text.starts.length;
    let next = at;
    while (next < places.length && places[next] < end) next += 1;
    writePiece(text, p, places.slice(at, next), rows);
    at = next;
  }
  // The row objects replaced stay those handed out while they are kept: a page shown again keeps its objects. A
  // row read anew is parsed again when asked for.
  for (const place of places) {
    const row = fresh.has(place) ? undefined : text.replaced.get(place);
    if (row && text.kept.size < KEPT) text.kept.set(place, row);
    else text.kept.delete(place);
    text.marked[place] = 0;
  }
  text.replaced.clear();
}

/** Piece p written anew with the rows at places (ascending, all in it) as rows says, the others as they were. The
 * new piece is text of its own, so the old one goes whole; its search column and group numbers are made again when
 * a search or a group filter needs them. */
function writePiece(text: Text, p: number, places: readonly number[], rows: ReadonlyMap<number, string>) {
  const piece = text.pieces[p];
  const end = text.firsts[p + 1] ?? text.starts.length;
  const parts: string[] = [];
  let from = 0;
  let shift = 0;
  let next = 0;
  for (let place = text.firsts[p]; place < end; place++) {
    const start = text.starts[place];
    text.starts[place] = start + shift;
    if (place !== places[next]) continue;
    next += 1;
    // As rowText reads it: to the last closing brace before the next row (the next start is not moved yet).
    const close = piece.lastIndexOf("}", (place + 1 < end ? text.starts[place + 1] : piece.length) - 1) + 1;
    const row = rows.get(place)!;
    parts.push(piece.slice(from, start), row);
    from = close;
    shift += row.length - (close - start);
  }
  parts.push(piece.slice(from));
  text.pieces[p] = parts.join("");
  text.columns[p] = undefined;
  text.groups[p] = undefined;
}

/** Adds the rows of from at the indices given (ascending) to the end of text as one piece of their own; false when
 * one's id is not above every id the text holds, or the text's rows are not in id order. */
function appendRows(text: Text, from: ProxyRows, indices: readonly number[]): boolean {
  const count = text.starts.length;
  let last = count > 0 ? text.ids[count - 1] : -Infinity;
  if (!text.ascending) return false;
  const rows: string[] = [];
  const ids = new Float64Array(count + indices.length);
  ids.set(text.ids);
  for (let a = 0; a < indices.length; a++) {
    const id = from.id(indices[a]);
    if (!(id > last)) return false;
    last = id;
    ids[count + a] = id;
    rows.push(from.rowText(indices[a]));
  }
  const starts = new Uint32Array(count + indices.length);
  starts.set(text.starts);
  let at = 1;
  for (let a = 0; a < rows.length; a++) {
    starts[count + a] = at;
    at += rows[a].length + 1;
  }
  text.pieces.push(`[${rows.join(",")}]`);
  text.firsts.push(count);
  text.starts = starts;
  text.ids = ids;
  const marked = new Uint8Array(count + indices.length);
  marked.set(text.marked);
  text.marked = marked;
  return true;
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

/** A row member that can be read from the text without parsing the row, and its key as the text writes it. */
export type RowText = "name" | "server" | "group" | "countryCode";
const KEYS: Record<RowText, string> = { name: '"name":', server: '"server":', group: '"group":', countryCode: '"countryCode":' };

export class ProxyRows {
  readonly length: number;
  /** Shared with the versions before and the lists picked from them, replaced rows included: a check of every row
   * replaces them one by one, and each version is dropped for the next. */
  private readonly text: Text;
  /** The text's rows this list holds, in order, when it holds only some (a filter's), with their ids. */
  private readonly places: Uint32Array | null;
  private readonly idList: Float64Array;
  private byIdMap?: Map<number, number>;
  /** The same object for every list that holds the same names in the same order. */
  readonly namesKey: object;

  private constructor(
    text: Text,
    places: Uint32Array | null = null,
    idList: Float64Array = places ? Float64Array.from(places, (p) => text.ids[p]) : text.ids,
    namesKey: object = {},
  ) {
    this.text = text;
    this.places = places;
    this.idList = idList;
    this.length = idList.length;
    this.namesKey = namesKey;
  }

  /** The rows of a list answer's JSON text, given in pieces that joined give the whole text. */
  static fromText(pieces: readonly string[]): ProxyRows {
    const scanner = new Scanner();
    for (const piece of pieces) scanner.add(piece);
    return new ProxyRows(scanner.finish());
  }

  /** The same for pieces still arriving, in order: each is read as soon as it and those before it are there. */
  static async read(pieces: readonly (string | PromiseLike<string>)[]): Promise<ProxyRows> {
    const scanner = new Scanner();
    for (const piece of pieces) scanner.add(await piece);
    return new ProxyRows(scanner.finish());
  }

  static of(rows: readonly ProxyRow[]): ProxyRows {
    return ProxyRows.fromText([JSON.stringify(rows)]);
  }

  private place(index: number): number {
    return this.places ? this.places[index] : index;
  }

  /** The rows that keep says to keep, in order, as a list of their own over the same text (a filter's rows cost
   * their places and ids, not their text). */
  pick(keep: (index: number) => boolean): ProxyRows {
    let places = new Uint32Array(Math.min(this.length, 1024));
    let count = 0;
    for (let i = 0; i < this.length; i++) {
      if (!keep(i)) continue;
      if (count === places.length) {
        const grown = new Uint32Array(Math.min(this.length, count * 2));
        grown.set(places);
        places = grown;
      }
      places[count++] = this.place(i);
    }
    return new ProxyRows(this.text, places.slice(0, count));
  }

  /** The row at index, the same object each time while it is kept. */
  at(index: number): ProxyRow {
    const p = this.place(index);
    const replaced = this.text.replaced.get(p);
    if (replaced) return replaced;
    const kept = this.text.kept.get(p);
    if (kept) return kept;
    if (this.text.kept.size >= KEPT) this.text.kept.clear();
    const row = parseRow(this.text, p);
    this.text.kept.set(p, row);
    return row;
  }

  /** The JSON text of the row at index as it was read (a row replaced since is written anew). */
  rowText(index: number): string {
    const p = this.place(index);
    const replaced = this.text.replaced.get(p);
    return replaced ? JSON.stringify(replaced) : rowText(this.text, p);
  }

  /** The row at index, parsed anew and not kept: for a pass over every row. */
  read(index: number): ProxyRow {
    const p = this.place(index);
    return this.text.replaced.get(p) ?? parseRow(this.text, p);
  }

  /** The name of the row at index without parsing the row: for a pass over every name (a tenth of the time). */
  name(index: number): string {
    return this.textOf(index, "name") ?? this.read(index).name;
  }

  /** A text member of the row at index (null when it has none), read without parsing the row where it can be. */
  textOf(index: number, key: RowText): string | null {
    const p = this.place(index);
    if (this.text.marked[p]) return this.text.replaced.get(p)![key];
    const found = textAt(this.text, p, KEYS[key]);
    return found !== undefined ? found : parseRow(this.text, p)[key];
  }

  /** Makes the group numbers, then the search's column, of the next pieces that have none, until about ms have
   * gone; false once every piece has both. Done a little at a time while the page idles, the first search or group filter
   * after a read does not make them all. */
  prepareSearch(ms: number): boolean {
    const until = performance.now() + ms;
    // The group numbers first: a group is a click away, a search a few keys.
    for (const [made, make] of [[this.text.groups, groupsOf], [this.text.columns, columnOf]] as const) {
      for (let p = 0; p < this.text.pieces.length; p++) {
        if (made[p]) continue;
        if (performance.now() > until) return true;
        make(this.text, p);
      }
    }
    return false;
  }

  /** Which rows are in group (compared exactly), as a test of this list's indices. */
  inGroup(group: string): (index: number) => boolean {
    const { text } = this;
    for (let p = 0; p < text.pieces.length; p++) groupsOf(text, p);
    const wanted = text.groupNumbers.get(group) ?? -1;
    return (index) => {
      const place = this.place(index);
      if (text.marked[place]) return text.replaced.get(place)!.group === group;
      const p = pieceOf(text, place);
      const n = text.groups[p]![place - text.firsts[p]];
      return n === UNREAD_GROUP ? parseRow(text, place).group === group : n === wanted;
    };
  }

  /** Which rows have a name or server where find (the next place a part occurs in a text from a place on, never
   * across a NUL) finds the part, as a test of this list's indices; holds tells the same of one text. */
  searched(find: (text: string, from: number) => number, holds: (value: string) => boolean): (index: number) => boolean {
    const { text } = this;
    const hit = new Uint8Array(text.starts.length);
    const rowHolds = (row: ProxyRow) => (holds(row.name) || (row.server !== null && holds(row.server)) ? 1 : 0);
    for (let p = 0; p < text.pieces.length; p++) {
      const column = columnOf(text, p);
      const first = text.firsts[p];
      let row = 0;
      for (let at = find(column.text, 0); at >= 0; at = find(column.text, column.starts[row + 1])) {
        while (column.starts[row + 1] <= at) row += 1;
        hit[first + row] = 1;
      }
      for (const place of column.odd) hit[place] = rowHolds(parseRow(text, place));
    }
    for (const [place, row] of text.replaced) hit[place] = rowHolds(row);
    return (index) => hit[this.place(index)] === 1;
  }

  /** The liveness of the row at index, read without parsing the row where it can be. */
  alive(index: number): boolean | null {
    const p = this.place(index);
    if (this.text.marked[p]) return this.text.replaced.get(p)!.alive;
    const found = aliveAt(this.text, p);
    return found !== undefined ? found : parseRow(this.text, p).alive;
  }

  slice(start = 0, end = this.length): ProxyRow[] {
    const out: ProxyRow[] = [];
    for (let i = Math.max(0, start); i < Math.min(end, this.length); i++) out.push(this.at(i));
    return out;
  }

  id(index: number): number {
    return this.idList[index];
  }

  /** Every id, in row order. */
  ids(): number[] {
    return Array.from(this.idList);
  }

  /** The place of the row with this id, or -1. */
  indexOf(id: number | null | undefined): number {
    if (id === null || id === undefined) return -1;
    const ids = this.idList;
    if (!this.text.ascending) return (this.byIdMap ??= new Map(Array.from(ids, (v, i) => [v, i]))).get(id) ?? -1;
    return sortedIndexOf(ids, id);
  }

  /** The ids of the rows from start to end in ascending order; not to be changed (it may be the rows' own). */
  sortedIds(start = 0, end = this.length): Float64Array {
    const run = this.idList.subarray(Math.max(0, start), Math.min(end, this.length));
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

  /** The rows after the rows of ids (ascending) changed in the store: each as now holds it, gone where now has
   * none, new ones added at the end. Null when a new row's id is not above every id read before (the list must be
   * read again whole). The text grows by the new rows only: a visit after a write reads the rows it changed, not
   * the million it did not. */
  follow(ids: ArrayLike<number>, now: ProxyRows): ProxyRows | null {
    const gone: number[] = [];
    const added: number[] = [];
    const changed = new Map<number, string>();
    let renamed = false;
    for (let i = 0; i < ids.length; i++) {
      const index = this.indexOf(ids[i]);
      const fresh = now.indexOf(ids[i]);
      if (index >= 0 && fresh >= 0) {
        changed.set(this.place(index), now.rowText(fresh));
        renamed ||= this.name(index) !== now.name(fresh);
      } else if (index >= 0) gone.push(index);
      else if (fresh >= 0) added.push(fresh);
    }
    writeReplaced(this.text, changed);
    if (gone.length === 0 && added.length === 0)
      return new ProxyRows(this.text, this.places, this.idList, renamed ? {} : this.namesKey);
    gone.sort((a, b) => a - b);
    const first = this.text.starts.length;
    if (added.length > 0 && !appendRows(this.text, now, added)) return null;
    if (this.places === null && gone.length === 0) return new ProxyRows(this.text);
    const places = new Uint32Array(this.length - gone.length + added.length);
    let n = 0;
    for (let i = 0, g = 0; i < this.length; i++) {
      if (g < gone.length && gone[g] === i) g += 1;
      else places[n++] = this.place(i);
    }
    for (let a = 0; a < added.length; a++) places[n++] = first + a;
    return new ProxyRows(this.text, places);
  }

  /** Whether other holds the same ids in the same order because it is this list with rows replaced. */
  sameIds(other: ProxyRows): boolean {
    return this.idList === other.idList;
  }

  /** The same rows with the one of row's id replaced by it; itself when no row has that id. */
  replace(row: ProxyRow): ProxyRows {
    const index = this.indexOf(row.id);
    if (index < 0) return this;
    const renamed = this.name(index) !== row.name;
    replaceAt(this.text, this.place(index), row);
    return new ProxyRows(this.text, this.places, this.idList, renamed ? {} : this.namesKey);
  }
}

export const NO_ROWS = ProxyRows.of([]);
