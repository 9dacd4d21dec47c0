// The 51 interface languages in picker order, the browser-tag aliases and the resolution of `auto`.

export interface Language {
  /** BCP 47 code: the page's `lang` and the formatting locale. */
  ma: string;
  /** Setting value and dictionary module name. */
  locale: string;
  /** The language's own name. */
  ten: string;
  rtl?: true;
}

export const LANGUAGES: readonly Language[] = [
  { ma: "vi", locale: "vi", ten: "Tiếng Việt" },
  { ma: "en", locale: "en", ten: "English" },
  { ma: "ar", locale: "ar", ten: "العربية", rtl: true },
  { ma: "am", locale: "am", ten: "አማርኛ" },
  { ma: "bg", locale: "bg", ten: "Български" },
  { ma: "bn", locale: "bn", ten: "বাংলা" },
  { ma: "ca", locale: "ca", ten: "Català" },
  { ma: "cs", locale: "cs", ten: "Čeština" },
  { ma: "da", locale: "da", ten: "Dansk" },
  { ma: "de", locale: "de", ten: "Deutsch" },
  { ma: "el", locale: "el", ten: "Ελληνικά" },
  { ma: "es", locale: "es", ten: "Español" },
  { ma: "et", locale: "et", ten: "Eesti" },
  { ma: "fa", locale: "fa", ten: "فارسی", rtl: true },
  { ma: "fi", locale: "fi", ten: "Suomi" },
  { ma: "fil", locale: "fil", ten: "Filipino" },
  { ma: "fr", locale: "fr", ten: "Français" },
  { ma: "gu", locale: "gu", ten: "ગુજરાતી" },
  { ma: "he", locale: "he", ten: "עברית", rtl: true },
  { ma: "hi", locale: "hi", ten: "हिन्दी" },
  { ma: "hr", locale: "hr", ten: "Hrvatski" },
  { ma: "hu", locale: "hu", ten: "Magyar" },
  { ma: "id", locale: "id", ten: "Bahasa Indonesia" },
  { ma: "it", locale: "it", ten: "Italiano" },
  { ma: "ja", locale: "ja", ten: "日本語" },
  { ma: "kn", locale: "kn", ten: "ಕನ್ನಡ" },
  { ma: "ko", locale: "ko", ten: "한국어" },
  { ma: "lt", locale: "lt", ten: "Lietuvių" },
  { ma: "lv", locale: "lv", ten: "Latviešu" },
  { ma: "ml", locale: "ml", ten: "മലയാളം" },
  { ma: "mr", locale: "mr", ten: "मराठी" },
  { ma: "ms", locale: "ms", ten: "Bahasa Melayu" },
  { ma: "nl", locale: "nl", ten: "Nederlands" },
  { ma: "no", locale: "no", ten: "Norsk" },
  { ma: "pl", locale: "pl", ten: "Polski" },
  { ma: "pt-BR", locale: "pt_BR", ten: "Português (Brasil)" },
  { ma: "pt-PT", locale: "pt_PT", ten: "Português (Portugal)" },
  { ma: "ro", locale: "ro", ten: "Română" },
  { ma: "ru", locale: "ru", ten: "Русский" },
  { ma: "sk", locale: "sk", ten: "Slovenčina" },
  { ma: "sl", locale: "sl", ten: "Slovenščina" },
  { ma: "sr", locale: "sr", ten: "Српски" },
  { ma: "sv", locale: "sv", ten: "Svenska" },
  { ma: "sw", locale: "sw", ten: "Kiswahili" },
  { ma: "ta", locale: "ta", ten: "தமிழ்" },
  { ma: "te", locale: "te", ten: "తెలుగు" },
  { ma: "th", locale: "th", ten: "ไทย" },
  { ma: "tr", locale: "tr", ten: "Türkçe" },
  { ma: "uk", locale: "uk", ten: "Українська" },
  { ma: "zh-CN", locale: "zh_CN", ten: "简体中文" },
  { ma: "zh-TW", locale: "zh_TW", ten: "繁體中文" },
];

export const LANG_ALIASES: Readonly<Record<string, string>> = {
  nb: "no",
  nn: "no",
  tl: "fil",
  iw: "he",
  "zh-hk": "zh-TW",
  "zh-mo": "zh-TW",
  "zh-hant": "zh-TW",
  "zh-hans": "zh-CN",
  zh: "zh-CN",
  pt: "pt-BR",
};

export const LANG_KEY = "kavrel.lang";

const byLocale = new Map(LANGUAGES.map((l) => [l.locale, l]));
const byCode = new Map(LANGUAGES.map((l) => [l.ma.toLowerCase(), l]));
const ENGLISH = byLocale.get("en")!;

export function languageOf(locale: string): Language {
  return byLocale.get(locale) ?? ENGLISH;
}

export function languageCode(locale: string): string {
  return languageOf(locale).ma;
}

export function isLanguageSetting(value: unknown): value is string {
  return typeof value === "string" && (value === "auto" || byLocale.has(value));
}

/** The `lang` query parameter when it is a language setting, else Vietnamese. */
export function urlLanguage(query: string): string {
  const value = new URLSearchParams(query).get("lang");
  return isLanguageSetting(value) ? value : "vi";
}

/** Picks the first of the browser's languages that the table knows; English when none does. */
export function pickFromBrowser(languages: readonly (string | null | undefined)[] | undefined, language?: string) {
  const list = languages && languages.length > 0 ? languages : language ? [language] : undefined;
  if (!list) return "en";
  for (const entry of list) {
    const tag = (entry ?? "").trim().replace("_", "-").toLowerCase();
    if (!tag) continue;
    const parts = tag.split("-");
    const primary = parts[0];
    const candidates = [tag, LANG_ALIASES[tag], parts.slice(0, 2).join("-"), LANG_ALIASES[primary], primary];
    for (const c of candidates) {
      if (c === undefined) continue;
      const hit = byCode.get(c.toLowerCase());
      if (hit) return hit.locale;
    }
  }
  return "en";
}

/** A setting value of the table gives itself; anything else follows the browser's languages. */
export function resolveSetting(setting: unknown, nav: Pick<Navigator, "languages" | "language"> | undefined): string {
  if (typeof setting === "string" && setting !== "auto" && byLocale.has(setting)) return setting;
  return pickFromBrowser(nav?.languages, nav?.language);
}
