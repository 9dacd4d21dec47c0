// The two banners above the hero: whole-computer mode without its background service (with the switch to
// system-proxy mode), and what system-proxy mode does not cover.
import { useIsAndroid } from "../../bridge/platform";
import type { ConnMode } from "../../bridge/types";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { useFocusHandOff } from "../../components/useFocusHandOff";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";

export function ModeBanners({ mode }: { mode: ConnMode | null }) {
  const t = useTranslate();
  const { status, settings, settingsSaving, saveSettings, toast } = useApp();
  const android = useIsAndroid();
  const serviceMissing = status !== null && (!status.serviceInstalled || !status.serviceRunning);
  // The banner goes with its button once the mode is switched: focus passes to the control that now does its work,
  // the power button.
  const warn = useFocusHandOff<HTMLDivElement>(!android && serviceMissing && settings?.mode === "tun",
    () => document.querySelector<HTMLElement>(".hero .power"));
  if (android) return null;

  const switchMode = async () => {
    if (await saveSettings({ mode: "systemProxy" })) toast(t("home.service.switched"));
  };

  return (
    <>
      {warn.shown && status && (
        <div className="banner banner--warn" role="alert" {...warn.part}>
          <Icon name="warning" />
          <div className="banner__body">
            <p className="banner__title">{t("home.service.title")}</p>
            <p>
              {t(status.serviceInstalled ? "home.service.notRunning" : "home.service.notInstalled")}{" "}
              {t("home.service.fix")}
            </p>
            <Button
              small
              icon="swap_horiz"
              label={t("home.service.switch")}
              busy={settingsSaving}
              disabled={settingsSaving}
              onClick={() => void switchMode()}
            />
          </div>
        </div>
      )}
      {mode === "systemProxy" && (
        <div className="banner banner--info">
          <Icon name="info" />
          <p className="banner__body">
            <strong>{t("home.sysproxy.lead")}</strong> {t("home.sysproxy.text")}
          </p>
        </div>
      )}
    </>
  );
}
