import { useCallback, useSyncExternalStore } from "react";
import { LANGUAGES } from "./languages";
import { currentLanguage, onLanguageChange, translate, type Params } from "./runtime";

export function useLanguage(): string {
  return useSyncExternalStore(onLanguageChange, currentLanguage, currentLanguage);
}

export type Translate = (key: string, params?: Params) => string;

/** A translate function bound to the current language; a new function only after a language change. */
export function useTranslate(): Translate {
  const locale = useLanguage();
  return useCallback((key: string, params?: Params) => translate(locale, key, params), [locale]);
}

/** `auto`, then every interface language in table order, each named in its own language. */
export function LanguageOptions() {
  const t = useTranslate();
  return (
    <>
      <option value="auto">{t("settings.languageAuto")}</option>
      {LANGUAGES.map((l) => (
        <option key={l.locale} value={l.locale} lang={l.ma}>
          {l.ten}
        </option>
      ))}
    </>
  );
}
