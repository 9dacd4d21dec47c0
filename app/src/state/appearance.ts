import type { Settings } from "../bridge/types";
import { setLanguage } from "../i18n/runtime";
import { applyTheme, isTheme } from "./theme";

/** Shows the settings' theme and language; completes when the language is loaded. */
export function applyAppearance(settings: Pick<Settings, "theme" | "language">): Promise<void> {
  if (isTheme(settings.theme)) applyTheme(settings.theme);
  return setLanguage(settings.language);
}
