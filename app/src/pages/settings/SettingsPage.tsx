// Settings: every control saves itself at once through the app state's queued save, and stays usable while earlier
// saves run (each is queued after them); the lock and backup cards close it.
import { useEffect, useRef, useState } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import { useIsAndroid } from "../../bridge/platform";
import type { Settings } from "../../bridge/types";
import { ActionAlert, useFailure } from "../../components/ActionAlert";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { ErrorState, Skeleton, Spinner } from "../../components/states";
import { LanguageOptions, useTranslate } from "../../i18n/react";
import { translateNow } from "../../i18n/runtime";
import { useApp } from "../../state/AppContext";
import { useLive } from "../../state/useLive";
import { BackupCard } from "./BackupCard";
import { LockCard } from "./LockCard";
import { RotationGroup } from "./RotationGroup";
import { useShownSettings } from "./useShownSettings";
import { Segmented, SettingRow, Switch } from "./SettingRow";
import {
  DNS_LABELS, HOTKEY_LABELS, failedHotkeys, minutesDigits, parseRotateMinutes, type GroupCount, type HotkeyStatus,
} from "./settingsForm";

/** What the settings' toast tells of: the last change saved. */
const ABOUT_SAVE = "settings-save";

export function SettingsPage() {
  const t = useTranslate();
  const { settings, settingsError, reloadSettings, saveSettings, settingsSaving, status, toast, dismissAbout } = useApp();
  const android = useIsAndroid();
  const [groups, setGroups] = useState<GroupCount[]>([]);
  const [minutes, setMinutes] = useState("");
  const [hotkeys, setHotkeys] = useState<HotkeyStatus | null>(null);
  const [vpnBusy, setVpnBusy] = useState(false);
  const live = useLive();
  const optimistic = useShownSettings(saveSettings);
  // A failed save is shown in the row of the control changed, until the next try or the next save that succeeds.
  const saveFailure = useFailure();
  const [failedKey, setFailedKey] = useState<keyof Settings | null>(null);
  useEffect(() => {
    live(api.groups()).then((g) => setGroups(Array.isArray(g) ? (g as GroupCount[]) : []), () => undefined);
  }, [live]);

  // The field follows the stored value: when the page first has settings, and after every save or reload, unless
  // it holds text typed since it was last taken (a save that answers meanwhile must not put back what is replaced).
  const storedMinutes = settings?.rotateMinutes;
  const [minutesOf, setMinutesOf] = useState<number | undefined>(undefined);
  const [minutesTyped, setMinutesTyped] = useState(false);
  if (storedMinutes !== minutesOf && !minutesTyped) {
    setMinutesOf(storedMinutes);
    if (storedMinutes !== undefined) setMinutes(String(storedMinutes));
  }

  // Asked after a save that changed hot keys has answered: the back end registers them within the save.
  const hotkeysOn = settings?.hotkeys;
  useEffect(() => {
    if (hotkeysOn === undefined || android) return;
    live(api.hotkeyStatus() as Promise<HotkeyStatus>).then(setHotkeys, () => setHotkeys(null));
  }, [hotkeysOn, android, live]);

  const loaded = settings !== null;
  const scrolled = useRef(false);
  useEffect(() => {
    if (!loaded || scrolled.current) return;
    scrolled.current = true;
    const section = window.location.hash.split("/")[2];
    if (section && /^[a-z0-9-]+$/.test(section)) document.getElementById(section)?.scrollIntoView({ block: "start" });
  }, [loaded]);

  if (!settings) {
    return (
      <div className="page page--narrow">
        <h1 className="page__title">{t("nav.settings")}</h1>
        {settingsError !== null ? (
          <ErrorState title={t("settings.readError")} message={settingsError} onRetry={() => void reloadSettings()} />
        ) : (
          <Skeleton rows={7} label={t("settings.loading")} />
        )}
      </div>
    );
  }

  const save = async <K extends keyof Settings>(key: K, value: Settings[K]) => {
    const failed = (text: string) => {
      setFailedKey(key);
      // "Saved" from an earlier change would stand beside the failure.
      dismissAbout(ABOUT_SAVE);
      saveFailure.fail(text);
    };
    if (failedKey === key) saveFailure.clear();
    if (!(await optimistic.change(key, value, failed))) return;
    saveFailure.clear();
    toast(translateNow("settings.saved"), "success", { about: ABOUT_SAVE });
  };
  const failureAt = (key: keyof Settings) =>
    failedKey === key && saveFailure.failure ? <ActionAlert failure={saveFailure.failure} title={t("pf.saveError")} along=".set-row" /> : undefined;
  const shown = optimistic.shown(settings);
  const minutesValue = parseRotateMinutes(minutes);
  const commitMinutes = () => {
    setMinutesTyped(false);
    if (minutesValue !== null && minutesValue !== shown.rotateMinutes) void save("rotateMinutes", minutesValue);
  };
  const failed = failedHotkeys(hotkeys);
  // Hints that send the user to the tray are given only where a tray shows the app.
  const tray = hotkeys?.tray === true;
  const openVpn = async () => {
    setVpnBusy(true);
    await live(api.openVpnSettings().catch((e: unknown) => toast(errorText(e), "error")));
    setVpnBusy(false);
  };
  const serviceWarning =
    shown.mode === "tun" && status && (!status.serviceInstalled || !status.serviceRunning)
      ? t(status.serviceInstalled ? "settings.serviceNotRunning" : "settings.serviceNotInstalled")
      : null;

  return (
    <div className="page page--narrow">
      <h1 className="page__title">{t("nav.settings")}</h1>
      {status && status.state !== "disconnected" && (
        <div className="banner banner--info" role="status">
          <Icon name="info" />
          <p className="banner__body">{t("settings.activeNote")}</p>
        </div>
      )}

      <section className="card settings" aria-labelledby="set-conn">
        <div className="card__head">
          <h2 className="card__title" id="set-conn">{t("settings.conn")}</h2>
          {/* Not a live region: a save is said once, by its toast. */}
          <span className="muted">
            {settingsSaving ? <Spinner quiet label={t("settings.saving")} /> : t("settings.autosave")}
          </span>
        </div>
        {!android && (
          <div className="set-mode" role="radiogroup" aria-label={t("settings.mode")}>
            {(["tun", "systemProxy"] as const).map((mode) => (
              <label key={mode} className={`mode-card${shown.mode === mode ? " is-checked" : ""}`}>
                <input type="radio" name="set-mode" value={mode} checked={shown.mode === mode}
                  onChange={() => void save("mode", mode)} />
                <span className="mode-card__title">{t(mode === "tun" ? "settings.tunTitle" : "settings.sysTitle")}</span>
                <span className="mode-card__hint">{t(mode === "tun" ? "settings.tunHint" : "settings.sysHint")}</span>
              </label>
            ))}
            {serviceWarning && (
              <p className="inline-icon text-warn">
                <Icon name="warning" />
                {serviceWarning}
              </p>
            )}
            {failureAt("mode")}
          </div>
        )}
        {android ? (
          <SettingRow title={t("settings.kill")} hint={t("settings.killAndroidHint")}>
            <Button icon="open_in_new" label={t("settings.openVpnSettings")} busy={vpnBusy} disabled={vpnBusy} onClick={() => void openVpn()} />
          </SettingRow>
        ) : (
          <SettingRow title={t("settings.kill")} htmlFor="set-kill"
            hint={t(shown.mode === "systemProxy" ? "settings.killHintSys" : "settings.killHint")} extra={failureAt("killSwitch")}>
            <Switch id="set-kill" checked={shown.killSwitch} disabled={shown.mode === "systemProxy"}
              onChange={(v) => void save("killSwitch", v)} />
          </SettingRow>
        )}
        <SettingRow title={t("settings.ipv6")} hint={t("settings.ipv6Hint")} extra={failureAt("ipv6")}>
          <Segmented name="set-ipv6" label={t("settings.ipv6")} value={shown.ipv6}
            items={[["block", t("settings.ipv6Block")], ["allow", t("settings.ipv6Allow")]]} onChange={(v) => void save("ipv6", v)} />
        </SettingRow>
        <SettingRow title={t("settings.dns")} htmlFor="set-dns" hint={t("settings.dnsHint")} extra={failureAt("dns")}>
          <select id="set-dns" className="input" value={shown.dns} onChange={(e) => void save("dns", e.target.value)}>
            {DNS_LABELS.map(([v, text]) => <option key={v} value={v}>{text}</option>)}
          </select>
        </SettingRow>
        <SettingRow title={t("settings.lan")} htmlFor="set-lan" hint={t("settings.lanHint")} extra={failureAt("bypassLan")}>
          <Switch id="set-lan" checked={shown.bypassLan} onChange={(v) => void save("bypassLan", v)} />
        </SettingRow>
      </section>

      <section className="card settings" aria-labelledby="set-start">
        <h2 className="card__title" id="set-start">{t("settings.startup")}</h2>
        {!android && (
          <SettingRow title={t("settings.autostart")} htmlFor="set-autostart" hint={tray ? t("settings.autostartHint") : undefined} extra={failureAt("autostart")}>
            <Switch id="set-autostart" checked={shown.autostart} onChange={(v) => void save("autostart", v)} />
          </SettingRow>
        )}
        <SettingRow title={t("settings.autoconnect")} htmlFor="set-autoconnect" hint={t("settings.autoconnectHint")} extra={failureAt("autoConnect")}>
          <Switch id="set-autoconnect" checked={shown.autoConnect} onChange={(v) => void save("autoConnect", v)} />
        </SettingRow>
      </section>

      <section className="card settings" aria-labelledby="set-rotate">
        <h2 className="card__title" id="set-rotate">{t("rotate.title")}</h2>
        <SettingRow title={t("rotate.enabled")} htmlFor="set-rotate-on" hint={t("rotate.enabledHint")} extra={failureAt("rotateEnabled")}>
          <Switch id="set-rotate-on" checked={shown.rotateEnabled} onChange={(v) => void save("rotateEnabled", v)} />
        </SettingRow>
        <SettingRow
          title={t("rotate.minutes")}
          htmlFor="set-rotate-min"
          hint={t("rotate.minutesHint")}
          extra={<>
            {minutesValue === null && (
              <p className="set-row__error inline-icon" id="set-rotate-min-err">
                <Icon name="error" />
                {t("rotate.minutesError")}
              </p>
            )}
            {failureAt("rotateMinutes")}
          </>}
        >
          <input
            id="set-rotate-min"
            className="input mono input--minutes"
            inputMode="numeric"
            autoComplete="off"
            maxLength={4}
            value={minutes}
            aria-invalid={minutesValue === null || undefined}
            aria-describedby={minutesValue === null ? "set-rotate-min-err" : undefined}
            onChange={(e) => {
              setMinutes(minutesDigits(e.target.value));
              setMinutesTyped(true);
            }}
            onBlur={commitMinutes}
            onKeyDown={(e) => e.key === "Enter" && commitMinutes()}
          />
        </SettingRow>
        <SettingRow title={t("rotate.group")} htmlFor="set-rotate-group" hint={t("rotate.groupHint")} extra={failureAt("rotateGroup")}>
          <RotationGroup id="set-rotate-group" value={shown.rotateGroup} groups={groups}
            onChange={(group) => void save("rotateGroup", group)} />
        </SettingRow>
        <SettingRow title={t("rotate.order")} hint={t("rotate.orderHint")} extra={failureAt("rotateOrder")}>
          <Segmented name="set-rotate-order" label={t("rotate.order")} value={shown.rotateOrder}
            items={[["sequential", t("rotate.sequential")], ["random", t("rotate.random")]]} onChange={(v) => void save("rotateOrder", v)} />
        </SettingRow>
        <SettingRow title={t("rotate.skipDead")} htmlFor="set-rotate-dead" hint={t("rotate.skipDeadHint")} extra={failureAt("rotateSkipDead")}>
          <Switch id="set-rotate-dead" checked={shown.rotateSkipDead} onChange={(v) => void save("rotateSkipDead", v)} />
        </SettingRow>
        <SettingRow title={t("rotate.useLink")} htmlFor="set-rotate-link" hint={t("rotate.useLinkHint")} extra={failureAt("rotateUseIpLink")}>
          <Switch id="set-rotate-link" checked={shown.rotateUseIpLink} onChange={(v) => void save("rotateUseIpLink", v)} />
        </SettingRow>
      </section>

      {!android && (
        <section className="card settings" aria-labelledby="set-hotkeys">
          <h2 className="card__title" id="set-hotkeys">{t("hotkeys.title")}</h2>
          {/* Hidden in the tray only where the session shows one; no word of use where the session has no keys. */}
          <SettingRow title={t("hotkeys.enabled")} htmlFor="set-hotkeys-on"
            hint={hotkeys?.unavailable ? undefined : t(tray ? "hotkeys.enabledHint" : "hotkeys.enabledHintNoTray")} extra={failureAt("hotkeys")}>
            <Switch id="set-hotkeys-on" checked={shown.hotkeys} onChange={(v) => void save("hotkeys", v)} />
          </SettingRow>
          <dl className="hotkey-list">
            {(["toggle", "next"] as const).map((k) => (
              <div key={k} className={failed.includes(HOTKEY_LABELS[k]) ? "is-busy" : undefined}>
                <dt>{t(k === "toggle" ? "hotkeys.toggle" : "hotkeys.next")}</dt>
                <dd><kbd className="kbd" dir="ltr">{HOTKEY_LABELS[k]}</kbd></dd>
              </div>
            ))}
          </dl>
          {failed.length > 0 && (
            <p className="inline-icon text-warn" role="alert">
              <Icon name="warning" />
              {hotkeys?.unavailable ? t("hotkeys.unavailable") : t("hotkeys.failed", { keys: failed.join(", ") })}
            </p>
          )}
        </section>
      )}

      <section className="card settings" aria-labelledby="set-update">
        <h2 className="card__title" id="set-update">{t("settings.updates")}</h2>
        <SettingRow title={t("settings.autoCheckUpdate")} htmlFor="set-autocheck" hint={t("settings.autoCheckUpdateHint")} extra={failureAt("autoCheckUpdate")}>
          <Switch id="set-autocheck" checked={shown.autoCheckUpdate !== false}
            onChange={(v) => void save("autoCheckUpdate", v)} />
        </SettingRow>
      </section>

      <section className="card settings" aria-labelledby="set-look">
        <h2 className="card__title" id="set-look">{t("settings.look")}</h2>
        <SettingRow title={t("settings.language")} htmlFor="set-lang" hint={tray ? t("settings.languageHint") : undefined} extra={failureAt("language")}>
          <select id="set-lang" className="input" value={shown.language} onChange={(e) => void save("language", e.target.value)}>
            <LanguageOptions />
          </select>
        </SettingRow>
        <SettingRow title={t("settings.theme")} hint={t(android ? "settings.themeHintAndroid" : "settings.themeHint")} extra={failureAt("theme")}>
          <Segmented name="set-theme" label={t("settings.theme")} value={shown.theme}
            items={[["light", t("settings.themeLight")], ["dark", t("settings.themeDark")], ["system", t("settings.themeSystem")]]}
            onChange={(v) => void save("theme", v)} />
        </SettingRow>
      </section>

      <LockCard />
      <BackupCard />
    </div>
  );
}
