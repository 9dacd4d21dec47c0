// The page's query parameters that shape the simulation; read once when the module loads.
import { isLanguageSetting } from "../i18n/languages";

export const SCENARIOS = [
  "default", "empty", "error", "noservice", "connected", "slow", "many", "updated", "update-available",
  "update-full", "update-error", "rotate",
] as const;
export type Scenario = (typeof SCENARIOS)[number];
export type MockLock = "on" | "wrong" | "wait" | "set" | null;

const get = (query: string, name: string) => new URLSearchParams(query).get(name);

export function parseScenario(query: string): Scenario {
  const value = get(query, "mock");
  return (SCENARIOS as readonly string[]).includes(value ?? "") ? (value as Scenario) : "default";
}

export function parseMockLang(query: string): string {
  const value = get(query, "lang");
  return isLanguageSetting(value) ? value : "vi";
}

export function parseMockFail(query: string): boolean {
  return get(query, "fail") === "1";
}

/** A store another program holds at first: each command that writes to it (or reads it whole) fails its first try. */
export function parseStoreLocked(query: string): boolean {
  return get(query, "store") === "locked";
}

/** A data folder that cannot be written at first: the first save of the settings fails. */
export function parseDataReadOnly(query: string): boolean {
  return get(query, "data") === "readonly";
}

export function parseMockPlatform(query: string): "windows" | "android" {
  return get(query, "nentang") === "android" ? "android" : "windows";
}

export function parseMockLock(query: string): MockLock {
  const value = get(query, "lock");
  return value === "on" || value === "wrong" || value === "wait" || value === "set" ? value : null;
}

export function parseVpnRefused(query: string): boolean {
  return get(query, "vpn") === "tuchoi";
}

export function parseHotkeysBusy(query: string): boolean {
  return get(query, "hotkeys") === "busy";
}

/** A session that offers no global hot keys at all. */
export function parseHotkeysNone(query: string): boolean {
  return get(query, "hotkeys") === "none";
}

/** A session with no tray to show the app's icon. */
export function parseTrayNone(query: string): boolean {
  return get(query, "tray") === "none";
}

export function parseRulesParam(query: string): "demo" | "pending" | null {
  const value = get(query, "rules");
  return value === "demo" || value === "pending" ? value : null;
}

/** Size of the `many` scenario's list: `count` from 1 to 1000000, else 3000. */
export function parseManyCount(query: string): number {
  const value = Number(get(query, "count"));
  return Number.isInteger(value) && value >= 1 && value <= 1_000_000 ? value : 3000;
}

/** Each proxy of the `many` scenario in a long group of its own (`groups=long`). */
export function parseLongGroups(query: string): boolean {
  return get(query, "groups") === "long";
}
