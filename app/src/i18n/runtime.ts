// Dictionary cache, the current language, lazy loading ordered by a generation counter, and lookup with
// placeholders and two-form plurals.
import { LANG_KEY, languageOf, resolveSetting } from "./languages";
import { loaders } from "./loaders";
import { vi } from "./vi";
import { en } from "./en";

export type Dictionary = Readonly<Record<string, string>>;
export type Params = Readonly<Record<string, string | number>>;

const cache = new Map<string, Dictionary>([
  ["vi", vi],
  ["en", en],
]);
let current = "vi";
let generation = 0;
const listeners = new Set<() => void>();

export function currentLanguage(): string {
  return current;
}

export function onLanguageChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function storeSetting(setting: string) {
  try {
    window.localStorage.setItem(LANG_KEY, setting);
  } catch {
    // Storage blocked: the language still changes for this page.
  }
}

function readSetting(): string | null {
  try {
    return window.localStorage.getItem(LANG_KEY);
  } catch {
    return null;
  }
}

function apply(locale: string) {
  const lang = languageOf(locale);
  const root = document.documentElement;
  root.setAttribute("lang", lang.ma);
  root.setAttribute("dir", lang.rtl ? "rtl" : "ltr");
  if (locale === current) return;
  current = locale;
  for (const listener of [...listeners]) listener();
}

/** Applies a language setting; settles once that language, or English after a failed load, is shown. */
export function setLanguage(setting: string): Promise<void> {
  const locale = resolveSetting(setting, typeof navigator === "undefined" ? undefined : navigator);
  storeSetting(setting);
  const mine = ++generation;
  if (cache.has(locale)) {
    apply(locale);
    return Promise.resolve();
  }
  const load = loaders[locale];
  if (!load) {
    apply("en");
    return Promise.resolve();
  }
  return load().then(
    (module) => {
      cache.set(locale, module.default);
      if (generation === mine) apply(locale);
    },
    () => {
      if (generation === mine) apply("en");
    },
  );
}

export function initLanguage(initial?: string | null): Promise<void> {
  return setLanguage(initial || readSetting() || "auto");
}

const PLURAL = /\{([A-Za-z0-9_]+)\|([^|}]*)\|([^}]*)\}/g;
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

function isOne(value: string | number | undefined): boolean {
  if (value === undefined) return false;
  if (typeof value === "number") return value === 1;
  return value.trim() !== "" && Number(value) === 1;
}

export function translate(locale: string, key: string, params: Params = {}): string {
  const text = cache.get(locale)?.[key] ?? en[key] ?? vi[key] ?? key;
  const withPlurals = text.replace(PLURAL, (_, name: string, one: string, other: string) =>
    isOne(params[name]) ? one : other,
  );
  return withPlurals.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

export function translateNow(key: string, params?: Params): string {
  return translate(current, key, params);
}
