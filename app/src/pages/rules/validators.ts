// Checks and normalisation of routing rule values, the bypass list and the quick templates. The back end checks
// again and has the last word; these give the user a precise message next to the field.
import type { Routing, RoutingRule } from "../../bridge/types";

export type RuleKind = RoutingRule["kind"];
export type RuleAction = RoutingRule["action"];
/** Desktop editions run on Linux: an application is a program file name such as `firefox`. */
export type RulePlatform = "desktop" | "android";
export type Checked = { ok: true; value: string } | { ok: false; key: string };

export const RULE_KINDS: readonly RuleKind[] = ["app", "domain", "ip"];
export const RULE_ACTIONS: readonly RuleAction[] = ["proxy", "direct", "block"];
export const MAX_RULES = 500;
export const MAX_BYPASS = 200;
export const DEFAULT_BYPASS: readonly string[] = [
  "localhost", "127.0.0.1", "::1", "<local>", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
];

export function valuePlaceholder(kind: RuleKind, platform: RulePlatform): string {
  if (kind === "app") return platform === "android" ? "com.android.chrome" : "firefox";
  return kind === "domain" ? "example.com" : "10.0.0.0/8";
}

export function hintKey(kind: RuleKind, platform: RulePlatform): string {
  if (kind === "app") return platform === "android" ? "rules.hintAppAndroid" : "rules.hintApp";
  return kind === "domain" ? "rules.hintDomain" : "rules.hintIp";
}

const ok = (value: string): Checked => ({ ok: true, value });
const no = (key: string): Checked => ({ ok: false, key });
const CONTROL = /\p{Cc}/u;
const APP_CHARS = /^[\p{Alphabetic}\p{Nd}\p{Nl}\p{No} ._\-+()[\]&'!#@,~=]*$/u;
const trimDots = (s: string) => s.replace(/^[ .]+|[ .]+$/g, "");

export function validateRuleValue(kind: RuleKind, text: string, platform: RulePlatform = "desktop"): Checked {
  if (kind === "app") return validateApp(text, platform);
  return kind === "domain" ? validateDomain(text) : validateIp(text);
}

/** A program file name without a path; a name ending in ".exe" is lower-cased, others keep their case. */
export function validateApp(text: string, platform: RulePlatform = "desktop"): Checked {
  if (platform === "android") return validatePackage(text);
  const t = text.trim();
  if (!t) return no("rules.err.empty");
  if (t.length > 253 || [...t].length > 128 || CONTROL.test(t) || /[\\/:]/.test(t) || !APP_CHARS.test(t))
    return no("rules.err.app");
  const lower = t.toLowerCase();
  if (lower.endsWith(".exe")) return trimDots(lower.slice(0, -4)) ? ok(lower) : no("rules.err.app");
  return trimDots(t) ? ok(t) : no("rules.err.app");
}

export function validatePackage(text: string): Checked {
  const t = text.trim();
  if (!t) return no("rules.err.empty");
  if (t.length > 255 || !/^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+$/.test(t) || /\.exe$/i.test(t))
    return no("rules.err.appAndroid");
  return ok(t);
}

export function isIpv4(text: string): boolean {
  const parts = text.split(".");
  return parts.length === 4 && parts.every((p) => /^(0|[1-9][0-9]{0,2})$/.test(p) && Number(p) <= 255);
}

export function isIpv6(text: string): boolean {
  if (!/^[0-9A-Fa-f:.]*$/.test(text) || !text.includes(":")) return false;
  let t = text;
  let extra = 0;
  const tail = t.slice(t.lastIndexOf(":") + 1);
  if (tail.includes(".")) {
    if (!isIpv4(tail)) return false;
    t = t.slice(0, t.length - tail.length) + "0";
    extra = 1;
  }
  const halves = t.split("::");
  if (halves.length > 2) return false;
  const groups = halves.flatMap((h) => (h === "" ? [] : h.split(":")));
  if (!groups.every((g) => /^[0-9A-Fa-f]{1,4}$/.test(g))) return false;
  const count = groups.length + extra;
  return halves.length === 2 ? count <= 7 : count === 8;
}

const LABEL = /^[\p{L}\p{M}\p{N}_-]{1,63}$/u;

export function validateDomain(text: string): Checked {
  const t = text.trim();
  if (!t) return no("rules.err.empty");
  if (t.length > 253 || CONTROL.test(t)) return no("rules.err.domain");
  const star = t.startsWith("*.");
  const rest = (star ? t.slice(2) : t).replace(/^\.+|\.+$/g, "").toLowerCase();
  if (!rest) return no("rules.err.domain");
  if (isIpv4(rest) || isIpv6(rest.replace(/^\[/, "").replace(/\]$/, ""))) return no("rules.err.domainIsIp");
  const labels = rest.split(".");
  if (!labels.every((l) => LABEL.test(l) && !l.startsWith("-") && !l.endsWith("-"))) return no("rules.err.domain");
  if (labels.every((l) => /^[0-9]+$/.test(l))) return no("rules.err.domainIsIp");
  return ok(star ? "*." + rest : rest);
}

export function validateIp(text: string): Checked {
  const t = text.trim();
  if (!t) return no("rules.err.empty");
  const parts = t.split("/");
  if (parts.length > 2) return no("rules.err.ip");
  let address = parts[0];
  if (address.length >= 2 && address.startsWith("[") && address.endsWith("]")) address = address.slice(1, -1);
  const v4 = isIpv4(address);
  if (!v4 && !isIpv6(address)) return no("rules.err.ip");
  const full = v4 ? 32 : 128;
  const shown = v4 ? address : address.toLowerCase();
  if (parts.length === 1) return ok(shown);
  if (!/^[0-9]{1,3}$/.test(parts[1])) return no("rules.err.ip");
  const prefix = Number(parts[1]);
  if (prefix > full) return no("rules.err.ip");
  return ok(prefix === full ? shown : `${shown}/${prefix}`);
}

export function parseBypassLine(text: string): Checked {
  const t = text.trim();
  if (t.toLowerCase() === "<local>") return ok("<local>");
  if (/[:/]/.test(t) || /^[0-9.]+$/.test(t)) return validateIp(t);
  return validateDomain(t);
}

export interface BypassParse {
  list: string[];
  bad: { line: number; value: string }[];
  tooMany: boolean;
}

export function parseBypassText(text: string): BypassParse {
  const list: string[] = [];
  const bad: BypassParse["bad"] = [];
  text.split("\n").forEach((raw, i) => {
    const line = raw.replace(/\r$/, "").trim();
    if (!line) return;
    const r = parseBypassLine(line);
    if (!r.ok) bad.push({ line: i + 1, value: line });
    else if (!list.includes(r.value)) list.push(r.value);
  });
  return { list, bad, tooMany: list.length > MAX_BYPASS };
}

export function joinBypass(list: readonly string[]): string {
  return list.join("\n");
}

export function sameRule(a: Pick<RoutingRule, "kind" | "value">, b: Pick<RoutingRule, "kind" | "value">): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind !== "domain") return a.value === b.value;
  const bare = (v: string) => (v.startsWith("*.") ? v.slice(2) : v);
  return bare(a.value) === bare(b.value);
}

let idCounter = 0;

export function newRuleId(nowMs: number = Date.now()): string {
  idCounter = (idCounter + 1) % 1_000_000;
  return `r${Math.floor(nowMs).toString(36)}-${idCounter.toString(36)}`;
}

export function moveRule<T>(list: readonly T[], index: number, step: number): readonly T[] {
  const other = index + step;
  if (index < 0 || index >= list.length || other < 0 || other >= list.length) return list;
  const copy = [...list];
  [copy[index], copy[other]] = [copy[other], copy[index]];
  return copy;
}

type TemplateRule = { kind: RuleKind; value: string; action: RuleAction };
export interface RuleTemplate {
  id: "lan" | "browsers";
  label: string;
  mode: Routing["mode"] | null;
  rules: readonly TemplateRule[];
  android?: readonly TemplateRule[];
}

const each = (kind: RuleKind, action: RuleAction, values: string[]): TemplateRule[] =>
  values.map((value) => ({ kind, value, action }));

export const RULE_TEMPLATES: readonly RuleTemplate[] = [
  { id: "lan", label: "rules.tplLan", mode: null, rules: each("ip", "direct", ["10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"]) },
  {
    id: "browsers",
    label: "rules.tplBrowsers",
    mode: "rulesOnly",
    rules: each("app", "proxy", ["chrome", "msedge", "firefox", "coccoc", "brave"]),
    android: each("app", "proxy", [
      "com.android.chrome", "com.microsoft.emmx", "org.mozilla.firefox", "com.coccoc.trinhduyet", "com.brave.browser",
    ]),
  },
];

export function applyTemplate(
  routing: Routing, id: string, makeId: () => string = newRuleId, platform: RulePlatform = "desktop",
): { routing: Routing; added: number } {
  const template = RULE_TEMPLATES.find((t) => t.id === id);
  if (!template) return { routing, added: 0 };
  const source = platform === "android" && template.android ? template.android : template.rules;
  const rules = [...routing.rules];
  let added = 0;
  for (const r of source) {
    if (rules.length >= MAX_RULES) break;
    if (rules.some((x) => sameRule(x, r))) continue;
    rules.push({ id: makeId(), enabled: true, ...r });
    added++;
  }
  return { routing: { ...routing, rules, mode: template.mode ?? routing.mode }, added };
}

export function filterApps(names: readonly string[], search: string): readonly string[] {
  const s = search.trim().toLowerCase();
  return s ? names.filter((n) => n.toLowerCase().includes(s)) : names;
}

export function filterInstalledApps<T extends { id: string; label: string }>(apps: readonly T[], search: string): readonly T[] {
  const s = search.trim().toLowerCase();
  return s ? apps.filter((a) => a.label.toLowerCase().includes(s) || a.id.toLowerCase().includes(s)) : apps;
}
