// The split-tunnelling mode: everything through the proxy, or only what a proxy rule names.
import type { Routing } from "../../bridge/types";
import { Icon } from "../../components/Icon";
import { Spinner } from "../../components/states";
import { useTranslate } from "../../i18n/react";
import { translateNow } from "../../i18n/runtime";

export function ModeCard({ routing, saving, save }: {
  routing: Routing;
  saving: boolean;
  save: (next: Routing, successText?: string) => Promise<boolean>;
}) {
  const t = useTranslate();
  return (
    <section className="card rules-card" aria-labelledby="rules-mode">
      <div className="card__head">
        <h2 className="card__title" id="rules-mode">{t("rules.modeTitle")}</h2>
        <span className="muted" aria-live="polite">
          {saving ? <Spinner label={t("rules.saving")} /> : t("settings.autosave")}
        </span>
      </div>
      <div className="set-mode">
        {(["all", "rulesOnly"] as const).map((mode) => (
          <label key={mode} className={`mode-card${routing.mode === mode ? " is-checked" : ""}`}>
            <input
              type="radio"
              name="rules-mode"
              value={mode}
              checked={routing.mode === mode}
              disabled={saving}
              onChange={() => routing.mode !== mode && void save({ ...routing, mode }, translateNow("rules.saved"))}
            />
            <span className="mode-card__title">{t(mode === "all" ? "rules.modeAll" : "rules.modeOnly")}</span>
            <span className="mode-card__hint">{t(mode === "all" ? "rules.modeAllHint" : "rules.modeOnlyHint")}</span>
          </label>
        ))}
      </div>
      {routing.mode === "rulesOnly" && (
        <div className="banner banner--warn">
          <Icon name="warning" />
          <p className="banner__body">{t("rules.onlyWarn")}</p>
        </div>
      )}
    </section>
  );
}
