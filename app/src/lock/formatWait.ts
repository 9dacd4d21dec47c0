/** Seconds as m:ss, rounded up: 30 → 0:30, 61 → 1:01, 900 → 15:00. */
export function formatWait(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.ceil(seconds) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
