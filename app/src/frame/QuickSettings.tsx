// The top bar's popover for theme and language.
import { useEffect, useRef, useState } from "react";
import { inHost } from "../bridge/bridge";
import type { Theme } from "../bridge/types";
import { Icon, type IconName } from "../components/Icon";
import { useLeaveTransition } from "../components/motion";
import { LanguageOptions, useTranslate } from "../i18n/react";
import { setLanguage } from "../i18n/runtime";
import { useApp } from "../state/AppContext";
import { applyTheme } from "../state/theme";

const THEMES: readonly { value: Theme; icon: IconName; label: string }[] = [
  { value: "light", icon: "light_mode", label: "settings.themeLight" },
  { value: "dark", icon: "dark_mode", label: "settings.themeDark" },
  { value: "system", icon: "desktop_windows", label: "settings.themeSystem" },
];

function openAtStart(): boolean {
  return !inHost && new URLSearchParams(window.location.search).get("quick") === "open";
}

export function QuickSettings() {
  const t = useTranslate();
  const { settings, saveSettings } = useApp();
  const [open, setOpen] = useState(openAtStart);
  const focusOnOpen = useRef(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useLeaveTransition(open ? "open" : null);

  // A choice shows at once and stays shown while its save is queued or running.
  const [pendingTheme, setPendingTheme] = useState<Theme | null>(null);
  const [pendingLanguage, setPendingLanguage] = useState<string | null>(null);
  const theme: Theme = pendingTheme ?? settings?.theme ?? "system";
  const language = pendingLanguage ?? settings?.language ?? "auto";
  const disabled = !settings;

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    return () => document.removeEventListener("pointerdown", onPointer);
  }, [open]);

  useEffect(() => {
    if (!open || !focusOnOpen.current || !root.current) return;
    focusOnOpen.current = false;
    const p = root.current.querySelector(".quick__panel");
    const target =
      p?.querySelector<HTMLElement>('input[type="radio"]:checked:not([disabled])') ??
      p?.querySelector<HTMLElement>("input:not([disabled]), select:not([disabled]), a[href]");
    target?.focus();
  }, [open, panel.shown]);

  const pickTheme = async (value: Theme) => {
    if (!settings || value === theme) return;
    const previous = theme;
    setPendingTheme(value);
    applyTheme(value);
    if (!(await saveSettings({ theme: value }))) applyTheme(previous);
    setPendingTheme((p) => (p === value ? null : p));
  };

  const pickLanguage = async (value: string) => {
    if (!settings || value === language) return;
    const previous = language;
    setPendingLanguage(value);
    void setLanguage(value);
    if (!(await saveSettings({ language: value }))) void setLanguage(previous);
    setPendingLanguage((p) => (p === value ? null : p));
  };

  return (
    <div
      className="quick"
      ref={root}
      onKeyDown={(e) => {
        if (e.key === "Escape" && open) {
          e.preventDefault();
          e.stopPropagation();
          setOpen(false);
          button.current?.focus();
        }
      }}
      onBlur={(e) => {
        if (open && e.relatedTarget && !e.currentTarget.contains(e.relatedTarget as Node)) setOpen(false);
      }}
    >
      <button
        ref={button}
        type="button"
        className={`icon-btn quick__btn${open ? " is-open" : ""}`}
        aria-label={t("quick.open")}
        title={t("quick.open")}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => {
          focusOnOpen.current = !open;
          setOpen(!open);
        }}
      >
        <Icon name="tune" />
      </button>
      {panel.shown && (
        <div className={`quick__panel${panel.leaving ? " is-leaving" : ""}`} role="dialog" aria-label={t("quick.title")}>
          <p className="quick__title">{t("quick.title")}</p>
          <div className="quick__group" role="radiogroup" aria-labelledby="quick-theme-label">
            <span className="quick__label" id="quick-theme-label">
              {t("quick.theme")}
            </span>
            <div className="segmented quick__themes">
              {THEMES.map((item) => (
                <label key={item.value} className="segmented__item quick__theme-item">
                  <input
                    type="radio"
                    name="quick-theme"
                    value={item.value}
                    checked={theme === item.value}
                    disabled={disabled}
                    onChange={() => void pickTheme(item.value)}
                  />
                  <Icon name={item.icon} size={18} />
                  <span className="quick__theme-text">{t(item.label)}</span>
                </label>
              ))}
            </div>
          </div>
          <div className="quick__group">
            <label className="quick__label" htmlFor="quick-language">
              {t("quick.language")}
            </label>
            <span className="input-icon">
              <Icon name="language" size={18} />
              <select
                id="quick-language"
                className="input"
                value={language}
                disabled={disabled}
                onChange={(e) => void pickLanguage(e.target.value)}
              >
                <LanguageOptions />
              </select>
            </span>
          </div>
          <a className="quick__more" href="#/settings" onClick={() => setOpen(false)}>
            <Icon name="settings" size={18} />
            <span>{t("quick.allSettings")}</span>
            <Icon className="quick__more-arrow" name="chevron_right" size={18} />
          </a>
        </div>
      )}
    </div>
  );
}
