// Pure helpers of Home: which proxy the power button uses, the mode shown, the rotation countdown, the kill-switch
// chip and the exit IP's location line.
import type { ProxyRows } from "../../bridge/proxyRows";
import type { CurrentIp } from "../../bridge/proxyTypes";
import type { ConnMode, ConnState, Settings, Status } from "../../bridge/types";
import { countryName } from "../../format/format";

export interface Choice {
  id: number | null;
  auto: boolean;
}

export function proxyChoice(
  list: ProxyRows | null,
  activeId: number | null,
  picked: number | null,
  lastProxyId: number | null,
): Choice {
  if (!list) return { id: null, auto: true };
  for (const id of [activeId, picked, lastProxyId]) if (list.has(id)) return { id, auto: false };
  const usable = list.findIndex((r) => r.alive !== false);
  return { id: usable < 0 ? null : list.id(usable), auto: true };
}

/** A connection that holds or is being made: its own mode is the one shown. */
export const HOLDING: readonly ConnState[] = ["connected", "connecting", "reconnecting"];
/** A connection that is up or coming back by itself. */
export const LIVE: readonly ConnState[] = ["connected", "reconnecting"];

/** The mode Home speaks of: the connection's while one holds, else the settings'. */
export function shownMode(status: Status | null, settings: Settings | null): ConnMode | null {
  const state = status?.state ?? "disconnected";
  if (HOLDING.includes(state) && status?.mode) return status.mode;
  return settings?.mode ?? null;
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
  mode: ConnMode | null,
  status: Status | null,
  settings: Settings | null,
): { key: string; kind: "neutral" | "ok" | "warn" } {
  if (mode === "systemProxy") return { key: "home.kill.na", kind: "neutral" };
  if (status?.killSwitchActive)
    return status.state === "connected"
      ? { key: "home.kill.protecting", kind: "ok" }
      : { key: "home.kill.blocking", kind: "warn" };
  if (settings) return settings.killSwitch ? { key: "home.kill.on", kind: "neutral" } : { key: "home.kill.off", kind: "warn" };
  return { key: "home.kill.loading", kind: "neutral" };
}

/** City and country, the code in parentheses, then the network's owner. */
export function ipLocation(ip: CurrentIp | null, unknown: string): string {
  const code = ip?.countryCode?.toUpperCase() ?? "";
  const country = (code && countryName(code)) || ip?.country || "";
  const place = [ip?.city, country].filter(Boolean).join(", ") || unknown;
  return place + (code ? ` (${code})` : "") + (ip?.org ? ` · ${ip.org}` : "");
}
