// Version texts of the front end: exactly three dot-separated groups of ASCII digits, compared numerically.

export function isVersion(value: unknown): value is string {
  return typeof value === "string" && /^[0-9]+\.[0-9]+\.[0-9]+$/.test(value);
}

export function compareVersions(a: string, b: string): number {
  const pa = a.split(".").map(Number);
  const pb = b.split(".").map(Number);
  for (let i = 0; i < 3; i++) if (pa[i] !== pb[i]) return pa[i] < pb[i] ? -1 : 1;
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
