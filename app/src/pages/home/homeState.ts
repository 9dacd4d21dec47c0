// Pure pieces of Home: which proxy the power button uses, the rotation countdown and the kill-switch chip.
import type { ProxyRow } from "../../bridge/proxyTypes";
import type { ConnMode, Settings, Status } from "../../bridge/types";

export interface Choice {
  id: number | null;
  auto: boolean;
}

export function proxyChoice(
  list: readonly ProxyRow[] | null,
  activeId: number | null,
  picked: number | null,
  lastProxyId: number | null,
): Choice {
  if (!list) return { id: null, auto: true };
  const counts = (id: number | null) => id !== null && list.some((r) => r.id === id);
  for (const id of [activeId, picked, lastProxyId]) if (counts(id)) return { id, auto: false };
  return { id: list.find((r) => r.alive !== false)?.id ?? null, auto: true };
}

/** "h:mm:ss" or "m:ss" until the next turn; null when no turn is planned. */
export function countdown(nextRotationAt: number | null, nowMs: number): string | null {
  if (nextRotationAt === null) return null;
  const n = Math.max(0, Math.ceil(nextRotationAt - nowMs / 1000));
  const h = Math.floor(n / 3600);
  const m = Math.floor((n % 3600) / 60);
  const s = String(n % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

export function killChip(
  shownMode: ConnMode | null,
  status: Status | null,
  settings: Settings | null,
): { key: string; kind: "neutral" | "ok" | "warn" } {
  if (shownMode === "systemProxy") return { key: "home.kill.na", kind: "neutral" };
  if (status?.killSwitchActive)
    return status.state === "connected"
      ? { key: "home.kill.protecting", kind: "ok" }
      : { key: "home.kill.blocking", kind: "warn" };
  if (settings) return settings.killSwitch ? { key: "home.kill.on", kind: "neutral" } : { key: "home.kill.off", kind: "warn" };
  return { key: "home.kill.loading", kind: "neutral" };
}
