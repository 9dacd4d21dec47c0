// Version texts of the front end: exactly three dot-separated groups of ASCII digits, compared numerically.

export function isVersion(value: unknown): value is string {
  return typeof value === "string" && /^[0-9]+\.[0-9]+\.[0-9]+$/.test(value);
}

/** Part by part as numbers; a part that is missing or not a decimal number counts as 0. */
export function compareVersions(a: string, b: string): number {
  const part = (parts: string[], i: number) => (/^[0-9]+$/.test(parts[i] ?? "") ? Number(parts[i]) : 0);
  const pa = a.split(".");
  const pb = b.split(".");
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = part(pa, i);
    const y = part(pb, i);
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export type WhatsNew = { kind: "none" } | { kind: "save" } | { kind: "notice"; from: string };

/** What to do once settings and the running version are both known. */
export function whatsNewDecision(appVersion: string | null, lastSeen: unknown): WhatsNew {
  if (!isVersion(appVersion)) return { kind: "none" };
  if (!isVersion(lastSeen)) return { kind: "save" };
  const order = compareVersions(lastSeen, appVersion);
  if (order < 0) return { kind: "notice", from: lastSeen };
  if (order > 0) return { kind: "save" };
  return { kind: "none" };
}
