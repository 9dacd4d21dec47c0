// About: the app card, the update section, what's new from the built-in changelog, and the licences.
import { useEffect } from "react";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { formatDateTime } from "../../format/format";
import { useLanguage, useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { useUpdate } from "../../state/UpdateContext";
import { changelogView } from "../../update/changelog";
import { isRealUpdate } from "../../update/updateState";

const LICENSES = ["about.lic.singbox", "about.lic.material", "about.lic.flags", "about.lic.inter"];

export function AboutPage() {
  const t = useTranslate();
  const language = useLanguage();
  const { appVersion, updatedFrom } = useApp();
  const update = useUpdate();

  useEffect(() => {
    const section = window.location.hash.split("/")[2];
    if (section && /^[a-z0-9-]+$/.test(section)) document.getElementById(section)?.scrollIntoView({ block: "start" });
  }, []);

  const result = update.checkResult;
  let found = null;
  if (result?.kind === "error") {
    found = (
      <div className="banner banner--error" role="alert">
        <Icon name="error" />
        <div className="banner__body">
          <p className="banner__title">{t("update.checkFailed")}</p>
          <p>{result.message}</p>
        </div>
        <Button small label={t("common.retry")} disabled={update.checking} onClick={() => void update.checkNow()} />
      </div>
    );
  } else if (isRealUpdate(update.known)) {
    found = (
      <div className="upd-found">
        <p className="upd-found__text">{t("update.ready", { version: update.known.latest })}</p>
        <Button small variant="primary" label={t("update.openDialog")} onClick={update.openDialog} />
      </div>
    );
  } else if (result?.kind === "latest") {
    found = <p className="upd-section__result">{t("update.upToDate")}</p>;
  }

  return (
    <div className="page page--narrow page--about">
      <h1 className="page__title">{t("nav.about")}</h1>

      <section className="card about-app">
        <h2 className="about-app__name">{t("app.name")}</h2>
        <p>{appVersion ? t("about.version", { version: appVersion }) : t("about.versionUnknown")}</p>
        <p className="muted">{t("about.desc")}</p>
      </section>

      <section className="card upd-section" aria-labelledby="cap-nhat">
        <h2 className="card__title inline-icon" id="cap-nhat" tabIndex={-1}>
          <Icon name="update" />
          {t("update.section")}
        </h2>
        <div className="upd-section__row">
          <span>{appVersion ? t("update.inUse", { version: appVersion }) : t("about.versionUnknown")}</span>
          <Button
            icon="refresh"
            label={t(update.checking ? "update.checking" : "update.check")}
            busy={update.checking}
            disabled={update.checking}
            onClick={() => void update.checkNow()}
          />
        </div>
        <div className={`upd-section__result${update.checking ? " is-stale" : ""}`} aria-live="polite">
          {found}
        </div>
        <p className="muted small">
          {update.checkedAt !== null ? t("update.lastChecked", { time: formatDateTime(update.checkedAt) }) : t("update.neverChecked")}
        </p>
      </section>

      <section className="card" aria-labelledby="co-gi-moi">
        <h2 className="card__title inline-icon" id="co-gi-moi" tabIndex={-1}>
          <Icon name="campaign" />
          {t("about.whatsNew")}
        </h2>
        <div className="releases">
          {changelogView(appVersion, updatedFrom).map(({ entry, isNew, isCurrent }) => (
            <article key={entry.version} className={`release${isNew || isCurrent ? " release--new" : ""}`}>
              <h3 className="release__head" id={`rel-${entry.version}`}>
                <span dir="ltr">{entry.version}</span>
                <span className="release__date">{entry.date}</span>
                {isCurrent && <span className="pill pill--soft">{t("about.current")}</span>}
                {isNew && <span className="pill">{t("about.new")}</span>}
              </h3>
              <ul>
                {(language === "vi" ? entry.notes.vi : entry.notes.en).map((line, i) => <li key={i}>{line}</li>)}
              </ul>
            </article>
          ))}
        </div>
      </section>

      <section className="card licenses" aria-labelledby="about-lic">
        <h2 className="card__title" id="about-lic">{t("about.licenses")}</h2>
        <ul>
          {LICENSES.map((key) => <li key={key}>{t(key)}</li>)}
        </ul>
        <p className="muted small">{t("about.lic.note")}</p>
      </section>
    </div>
  );
}
