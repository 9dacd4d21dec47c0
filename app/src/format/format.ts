// Numbers, sizes, rates, durations, dates and labels in the current interface language.
import type { ConnState } from "../bridge/types";
import { languageCode } from "../i18n/languages";
import { currentLanguage, translate } from "../i18n/runtime";

const numberFormats = new Map<string, Intl.NumberFormat>();

function numberFormat(locale: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = locale + "|" + JSON.stringify(options);
  let f = numberFormats.get(key);
  if (!f) numberFormats.set(key, (f = new Intl.NumberFormat(languageCode(locale), options)));
  return f;
}

export function formatNumber(value: unknown, digits = 0, locale: string = currentLanguage()): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "–";
  const f = numberFormat(locale, { maximumFractionDigits: digits });
  const scale = 10 ** digits;
  const rounded = Math.round(value * scale) / scale;
  return f.format(rounded === 0 ? 0 : value);
}

/** A server as it is written before a port: an IPv6 address in square brackets. */
export const bracketedHost = (server: string) => (server.includes(":") ? `[${server}]` : server);

/** A server and its port for display; the brackets keep a port from reading as an IPv6 address's last group. */
export const hostPort = (server: string, port: number) => `${bracketedHost(server)}:${port}`;

const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;
const UNIT_NAMES = ["byte", "kilobyte", "megabyte", "gigabyte", "terabyte"] as const;

function sized(bytes: unknown, rate: boolean, locale: string): string {
  let value = typeof bytes === "number" && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 ? 0 : value < 100 ? 1 : 0;
  if (locale === "vi" || locale === "en") {
    const number = unit === 0 ? String(Math.round(value)) : formatNumber(value, digits, locale);
    return `${number} ${UNITS[unit]}${rate ? "/s" : ""}`;
  }
  const unitName = UNIT_NAMES[unit] + (rate ? "-per-second" : "");
  return numberFormat(locale, { style: "unit", unit: unitName, unitDisplay: "short", maximumFractionDigits: digits }).format(
    value,
  );
}

export function formatBytes(bytes: unknown, locale: string = currentLanguage()): string {
  return sized(bytes, false, locale);
}

export function formatRate(bytesPerSecond: unknown, locale: string = currentLanguage()): string {
  return sized(bytesPerSecond, true, locale);
}

const regionNames = new Map<string, Intl.DisplayNames>();

export function countryName(code: string | null | undefined, locale: string = currentLanguage()): string {
  if (!code) return "";
  const upper = code.trim().toUpperCase();
  try {
    let names = regionNames.get(locale);
    if (!names) regionNames.set(locale, (names = new Intl.DisplayNames([languageCode(locale)], { type: "region" })));
    return names.of(upper) ?? upper;
  } catch {
    return upper;
  }
}

const pad = (n: number) => String(n).padStart(2, "0");

export function formatDuration(seconds: unknown, locale: string = currentLanguage()): string {
  const total = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const days = Math.floor(total / 86400);
  const rest = total % 86400;
  const clock = `${pad(Math.floor(rest / 3600))}:${pad(Math.floor((rest % 3600) / 60))}:${pad(rest % 60)}`;
  return days > 0 ? `${translate(locale, "common.days", { count: days })} ${clock}` : clock;
}

export function formatElapsed(since: number | null | undefined, nowMs: number, locale: string = currentLanguage()) {
  if (since === null || since === undefined) return null;
  return formatDuration(nowMs / 1000 - since, locale);
}

export function dateParts(unixSeconds: number, locale: string = currentLanguage()): { date: string; time: string } {
  const d = new Date(unixSeconds * 1000);
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  if (locale === "vi") return { date: `${pad(d.getDate())}/${pad(d.getMonth() + 1)}/${d.getFullYear()}`, time };
  if (locale === "en") return { date: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`, time };
  const code = languageCode(locale);
  return {
    date: d.toLocaleDateString(code, { year: "numeric", month: "2-digit", day: "2-digit" }),
    time: d.toLocaleTimeString(code, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }),
  };
}

export function formatDateTime(unixSeconds: number | null | undefined, locale: string = currentLanguage()): string {
  if (typeof unixSeconds !== "number" || !Number.isFinite(unixSeconds)) return "–";
  const { date, time } = dateParts(unixSeconds, locale);
  return `${date} ${time}`;
}

export type LatencyClass = "good" | "medium" | "slow" | "unknown";

export function latencyClass(ms: number | null | undefined): LatencyClass {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) return "unknown";
  return ms < 300 ? "good" : ms < 1000 ? "medium" : "slow";
}

export function latencyLabel(c: LatencyClass, locale: string = currentLanguage()): string {
  return translate(locale, `latency.${c}`);
}

export function aliveLabel(alive: boolean | null | undefined, locale: string = currentLanguage()): string {
  return translate(locale, alive === true ? "alive.yes" : alive === false ? "alive.no" : "alive.unknown");
}

export function stateLabel(state: ConnState, locale: string = currentLanguage()): string {
  return translate(locale, `state.${state}`);
}

export const KIND_LABELS: Readonly<Record<string, string>> = {
  http: "HTTP",
  https: "HTTPS",
  socks5: "SOCKS5",
  shadowsocks: "Shadowsocks",
  vmess: "VMess",
  vless: "VLESS",
  trojan: "Trojan",
  hysteria2: "Hysteria2",
  tuic: "TUIC",
  wireguard: "WireGuard",
};
