// Pure rules of the update interface: what counts as a real update, taking in a check's answer, the dismissed
// version, the install progress reducer, the figures and the release-notes clean-up.
import { formatNumber } from "../format/format";
import { compareVersions, isVersion } from "../state/version";

export interface UpdateInfo {
  available: boolean;
  current: string;
  latest: string | null;
  notes: string | null;
  size: number | null;
  partial: boolean;
  fullSize: number | null;
  error: string | null;
  checkedAt: number | null;
}

export function isRealUpdate(info: UpdateInfo | null | undefined): info is UpdateInfo & { latest: string } {
  if (!info || !info.available || !isVersion(info.latest)) return false;
  return !isVersion(info.current) || compareVersions(info.latest, info.current) > 0;
}

export interface Known {
  known: UpdateInfo | null;
  checkedAt: number | null;
}

export function takeIn(state: Known, info: UpdateInfo): Known {
  let known = state.known;
  if (isRealUpdate(info)) {
    if (!(isRealUpdate(known) && compareVersions(known.latest, info.latest) > 0)) known = info;
  } else if (!info.error) {
    known = null;
  }
  const checkedAt = !info.error && Number.isFinite(info.checkedAt) ? (info.checkedAt as number) : state.checkedAt;
  return { known, checkedAt };
}

export function bannerAvailable(known: UpdateInfo | null, dismissed: string | null): boolean {
  if (!isRealUpdate(known)) return false;
  return !isVersion(dismissed) || compareVersions(dismissed, known.latest) < 0;
}

export type Progress =
  | { step: "idle" }
  | { step: "downloading"; done: number; total: number }
  | { step: "launching" }
  | { step: "handedOff" }
  | { step: "error"; message: string };

export type ProgressAction =
  | { type: "start" }
  | { type: "progress"; done: number; total: number }
  | { type: "fail"; message: string }
  | { type: "finished" }
  | { type: "handedOff" }
  | { type: "reset" };

const running = (p: Progress) => p.step === "downloading" || p.step === "launching";

export function progressReducer(p: Progress, a: ProgressAction): Progress {
  switch (a.type) {
    case "start":
      return running(p) ? p : { step: "downloading", done: 0, total: 0 };
    case "progress":
      if (p.step !== "downloading") return p;
      if (a.total > 0 && a.done >= a.total) return { step: "launching" };
      return { step: "downloading", done: Math.max(p.done, a.done), total: a.total };
    case "fail":
      return p.step === "idle" ? p : { step: "error", message: a.message };
    case "finished":
      return p.step === "error" ? p : { step: "launching" };
    case "handedOff":
      return p.step === "error" || p.step === "idle" ? p : { step: "handedOff" };
    case "reset":
      return running(p) ? p : { step: "idle" };
  }
}

export function percent(done: number, total: number): number | null {
  if (!Number.isFinite(total) || total <= 0 || !Number.isFinite(done)) return null;
  return Math.min(100, Math.floor((Math.max(0, done) / total) * 100));
}

export function megabytes(bytes: number | null | undefined, locale?: string): string {
  const mb = typeof bytes === "number" && Number.isFinite(bytes) && bytes > 0 ? bytes / 1_048_576 : 0;
  return `${formatNumber(mb, 1, locale)} MB`;
}

export function progressBytes(done: number, total: number, locale?: string): string {
  return total > 0 ? `${megabytes(done, locale)} / ${megabytes(total, locale)}` : megabytes(done, locale);
}

export function showsFullInstaller(info: UpdateInfo): boolean {
  const { size, fullSize } = info;
  return info.partial && Number.isFinite(size) && Number.isFinite(fullSize) && (size as number) > 0 && (fullSize as number) > (size as number);
}

/** Release notes as lines: CR LF and CR become LF, trailing blanks go, runs of blank lines become one. */
export function noteLines(notes: string | null | undefined): string[] {
  const lines = (notes ?? "").replace(/\r\n?/g, "\n").split("\n").map((l) => l.replace(/\s+$/u, ""));
  const out: string[] = [];
  for (const line of lines) {
    if (line !== "" || (out.length > 0 && out[out.length - 1] !== "")) out.push(line);
  }
  while (out.length > 0 && out[out.length - 1] === "") out.pop();
  return out;
}
