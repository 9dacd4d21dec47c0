// The stored theme and its attribute on the root element (none means: follow the system).
import type { Theme } from "../bridge/types";

export const THEME_KEY = "kavrel.theme";

export function isTheme(value: unknown): value is Theme {
  return value === "light" || value === "dark" || value === "system";
}

export function applyTheme(theme: Theme) {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  try {
    window.localStorage.setItem(THEME_KEY, theme);
  } catch {
    // Storage blocked: the theme still applies to this page.
  }
}

export function restoreTheme() {
  let stored: string | null;
  try {
    stored = window.localStorage.getItem(THEME_KEY);
  } catch {
    return;
  }
  if (isTheme(stored)) applyTheme(stored);
}
