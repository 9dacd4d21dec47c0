// The back end's list filter applied to rows the page already holds, by the store's own rules: the texts trimmed of
// Unicode white space and cut as the list command cuts them; the group compared exactly after a second trim; the
// liveness of never-checked rows matching neither value; the search a part of the name or the server, ASCII letters
// matched without regard to case and every other character as it is (SQLite's LIKE). The page never filters by
// country. A table of cases runs through both (tests/unit/list-filter.json), so the two cannot drift.
import type { ProxyRows } from "./proxyRows";
import type { ProxyFilter } from "./proxyTypes";

const SEARCH_MAX = 128;
export const GROUP_MAX = 128;

/** The characters with the Unicode White_Space property. */
function isWhiteSpace(c: number): boolean {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0d) || c === 0x20;
  return c === 0x85 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000;
}

function trim(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isWhiteSpace(text.charCodeAt(start))) start++;
  while (end > start && isWhiteSpace(text.charCodeAt(end - 1))) end--;
  return text.slice(start, end);
}

/** The text trimmed and cut to its first n characters (not trimmed again); null when absent or empty. */
export function trimToChars(text: string | null | undefined, n: number): string | null {
  if (text === null || text === undefined) return null;
  const trimmed = trim(text);
  let at = 0;
  for (let count = 0; at < trimmed.length && count < n; count++) at += trimmed.codePointAt(at)! > 0xffff ? 2 : 1;
  return at > 0 ? trimmed.slice(0, at) : null;
}

/** An expression finding part, ASCII letters in either case and every other unit as it is (as SQLite's LIKE
 * compares): a letter stands as a class of its two cases, no flag folding other scripts. */
function partPattern(part: string, flags: string): RegExp {
  let source = "";
  for (let i = 0; i < part.length; i++) {
    const c = part.charCodeAt(i);
    const letter = (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
    source += letter ? `[${String.fromCharCode(c | 32)}${String.fromCharCode(c & ~32)}]` : `\\u${c.toString(16).padStart(4, "0")}`;
  }
  return new RegExp(source, flags);
}

/** Where part next occurs in a search column from a place on, or -1: a native search for the text as it is where
 * part has no ASCII letter, else the expression. A part holding a NUL is in no column (the rows whose names or
 * servers hold one are searched apart). */
function partFinder(part: string): (text: string, from: number) => number {
  if (part.includes("\0")) return () => -1;
  if (!/[A-Za-z]/.test(part)) return (text, from) => text.indexOf(part, from);
  const pattern = partPattern(part, "g");
  return (text, from) => {
    pattern.lastIndex = from;
    return pattern.exec(text)?.index ?? -1;
  };
}

/** The rows the back end's list_proxies answers for filter, picked from the whole list it answered for none. */
export function filterRows(whole: ProxyRows, filter: Partial<ProxyFilter>): ProxyRows {
  const tests: ((i: number) => boolean)[] = [];
  const group = trimToChars(filter.group, GROUP_MAX);
  const wanted = group === null ? "" : trim(group);
  if (wanted) tests.push(whole.inGroup(wanted));
  const { alive } = filter;
  if (alive === true || alive === false) tests.push((i) => whole.alive(i) === alive);
  const search = trimToChars(filter.search, SEARCH_MAX);
  if (search) {
    const one = partPattern(search, "");
    tests.push(whole.searched(partFinder(search), (value) => one.test(value)));
  }
  if (tests.length === 0) return whole;
  return whole.pick((i) => {
    for (let t = 0; t < tests.length; t++) if (!tests[t](i)) return false;
    return true;
  });
}
