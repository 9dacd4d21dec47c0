// Pure pieces of the import page: the line count, how an opened file joins the text, and the count of refused
// lines.
import { MAX_LISTED_REFUSALS, UNLISTED_REASON, type ImportReport } from "../../bridge/proxyTypes";

export const MAX_IMPORT_FILE = 5_242_880;

/** The most bytes of UTF-8 the back end takes in one import, and its own words when a text is longer. */
export const MAX_IMPORT_TEXT = 8_388_608;
export const TEXT_TOO_BIG = "Nội dung quá lớn (tối đa 8 MB)";

/** Whether text takes more than MAX_IMPORT_TEXT bytes as UTF-8, counted without making the bytes. */
export function overTextLimit(text: string): boolean {
  if (text.length > MAX_IMPORT_TEXT) return true;
  if (text.length * 3 <= MAX_IMPORT_TEXT) return false;
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    // A surrogate pair is 4 bytes over its 2 units: 2 for each.
    bytes += c < 0x80 ? 1 : c < 0x800 || (c >= 0xd800 && c < 0xe000) ? 2 : 3;
    if (bytes > MAX_IMPORT_TEXT) return true;
  }
  return false;
}

// Blank as String.prototype.trim sees it.
const BLANK = /\s/;

/** The lines (split at LF or CR LF) holding anything besides white space, read in one pass without copying them. */
export function lineCount(text: string): number {
  let count = 0;
  let filled = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) {
      if (filled) count += 1;
      filled = false;
    } else if (!filled && c > 32 && !(c >= 0x80 && BLANK.test(text[i]))) {
      filled = true;
    }
  }
  return filled ? count + 1 : count;
}

export function appendFileText(current: string, content: string): string {
  return current.trim() ? current.replace(/\s+$/, "") + "\n" + content : content;
}

/** The refused entries listed one by one, and how many entries were refused in all (the closing entry after the
 * listed ones counts those it sums up). */
export function refusals(report: ImportReport): { listed: ImportReport["errors"]; total: number } {
  const { errors } = report;
  const closing = errors.length === MAX_LISTED_REFUSALS + 1 ? UNLISTED_REASON.exec(errors[MAX_LISTED_REFUSALS].reason) : null;
  if (!closing) return { listed: errors, total: errors.length };
  return { listed: errors.slice(0, MAX_LISTED_REFUSALS), total: MAX_LISTED_REFUSALS + Number(closing[1]) };
}
