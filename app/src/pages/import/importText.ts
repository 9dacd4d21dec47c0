// Pure pieces of the import page: the line count, how an opened file joins the text, and the count of refused
// lines.
import { MAX_LISTED_REFUSALS, UNLISTED_REASON, type ImportReport } from "../../bridge/proxyTypes";

export const MAX_IMPORT_FILE = 5_242_880;

export function lineCount(text: string): number {
  return text.split(/\r?\n/).filter((line) => line.trim() !== "").length;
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
