// Pure pieces of the Settings page: the rotation-minutes field, the group choices and the failed hot keys.
import { formatNumber } from "../../format/format";
import type { Translate } from "../../i18n/react";

export const DNS_LABELS: readonly (readonly [string, string])[] = [
  ["cloudflare", "Cloudflare (1.1.1.1)"],
  ["google", "Google (8.8.8.8)"],
  ["quad9", "Quad9 (9.9.9.9)"],
];

export const HOTKEY_LABELS = { toggle: "Alt+Shift+P", next: "Alt+Shift+N" } as const;

/** Keeps only the decimal digits of what was typed. */
export function minutesDigits(text: string): string {
  return text.replace(/[^0-9]/g, "");
}

/** The rotation interval in the field, or null when it is not 1 to 1440 written in 1 to 4 digits. */
export function parseRotateMinutes(text: string): number | null {
  const t = text.trim();
  if (!/^[0-9]{1,4}$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= 1440 ? n : null;
}

export interface GroupCount {
  name: string;
  count: number;
}

export interface GroupOption {
  value: string;
  text: string;
}

/** Every group, after the choice of all of them; each with its count. */
export function groupOptions(groups: readonly GroupCount[], t: Translate, locale: string): readonly GroupOption[] {
  const options = [{ value: "", text: t("rotate.groupAll") }];
  for (const g of groups) options.push({ value: g.name, text: `${g.name} (${formatNumber(g.count, 0, locale)})` });
  return options;
}

/** The options with a stored group that no longer exists last; the same options where it exists. */
export function withStoredGroup(
  options: readonly GroupOption[], groups: readonly GroupCount[], stored: string | null, t: Translate,
): readonly GroupOption[] {
  if (!stored || groups.some((g) => g.name === stored)) return options;
  return [...options, { value: stored, text: t("rotate.groupEmpty", { group: stored }) }];
}

export interface HotkeyStatus {
  enabled: boolean;
  failed: string[];
  /** The session offers no global hot keys at all (no shortcuts portal, no X11): every key failed, none is taken. */
  unavailable?: boolean;
  /** A tray shows the app's icon, so that closing the window hides the app there. */
  tray?: boolean;
}

/** Whether at least one global hot key is in use: switched on, offered by the session and taken. */
export function hotkeysWork(status: HotkeyStatus | null): boolean {
  return !!status && status.enabled && !status.unavailable && failedHotkeys(status).length < 2;
}

export function failedHotkeys(status: HotkeyStatus | null): readonly string[] {
  return status && status.enabled && Array.isArray(status.failed) ? status.failed : [];
}
