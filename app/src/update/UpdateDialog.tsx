// The update dialog: the new version's facts and notes, then the download and installation with live progress.
import { useEffect, useReducer } from "react";
import { api } from "../bridge/api";
import { errorText, listenEvent } from "../bridge/bridge";
import { useIsAndroid } from "../bridge/platform";
import { Button } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { Icon } from "../components/Icon";
import { useTranslate } from "../i18n/react";
import { useUpdate } from "../state/UpdateContext";
import {
  isRealUpdate, megabytes, noteLines, percent, progressBytes, progressReducer, showsFullInstaller,
} from "./updateState";

export function UpdateDialog() {
  const t = useTranslate();
  const android = useIsAndroid();
  const { known, dialogOpen, closeDialog } = useUpdate();
  const [progress, dispatch] = useReducer(progressReducer, { step: "idle" });
  const open = dialogOpen && isRealUpdate(known);

  useEffect(
    () => listenEvent<{ done: number; total: number }>("update-progress", (p) => p && dispatch({ type: "progress", done: p.done, total: p.total })),
    [],
  );
  useEffect(() => {
    if (open) dispatch({ type: "reset" });
  }, [open]);
  useEffect(() => {
    if (dialogOpen && !isRealUpdate(known)) closeDialog();
  }, [dialogOpen, known, closeDialog]);

  const install = async () => {
    dispatch({ type: "start" });
    try {
      await api.installUpdate();
      dispatch({ type: android ? "handedOff" : "finished" });
    } catch (e) {
      dispatch({ type: "fail", message: errorText(e) });
    }
  };

  if (!known) return null;
  const busy = progress.step === "downloading" || progress.step === "launching";
  const lines = noteLines(known.notes);
  const installing = t(android ? "update.opening" : "update.installing");
  const pct = progress.step === "downloading" ? percent(progress.done, progress.total) : null;
  const installLabel =
    progress.step === "downloading" ? t("update.downloading") : progress.step === "launching" ? installing : t("update.install");

  return (
    <Dialog
      open={open}
      title={t("update.dialogTitle")}
      busy={busy}
      onClose={() => !busy && closeDialog()}
      footer={
        progress.step === "error" ? (
          <>
            <Button label={t("update.close")} onClick={closeDialog} />
            <Button variant="primary" icon="refresh" label={t("common.retry")} onClick={() => void install()} />
          </>
        ) : (
          <>
            <Button label={t("update.later")} disabled={busy} onClick={closeDialog} />
            <Button variant="primary" icon="download" label={installLabel} busy={busy} disabled={busy} onClick={() => void install()} />
          </>
        )
      }
    >
      <dl className="upd-facts">
        <div>
          <dt>{t("update.current")}</dt>
          <dd dir="ltr">{known.current}</dd>
        </div>
        <span className="upd-facts__arrow" aria-hidden="true"><Icon name="muiTenPhai" /></span>
        <div className="upd-facts__new">
          <dt>{t("update.latest")}</dt>
          <dd dir="ltr">{known.latest}</dd>
        </div>
        <div>
          <dt>{t("update.size")}</dt>
          <dd>{typeof known.size === "number" && known.size > 0 ? megabytes(known.size) : t("update.sizeUnknown")}</dd>
        </div>
      </dl>
      {showsFullInstaller(known) && <p className="upd-partial">{t("update.partial", { size: megabytes(known.fullSize) })}</p>}
      <h3 className="upd-notes__title">{t("update.notes")}</h3>
      {lines.length > 0 ? (
        <div className="upd-notes" tabIndex={0}>
          {lines.map((line, i) => (line === "" ? <div key={i} className="upd-notes__gap" /> : <p key={i}>{line}</p>))}
        </div>
      ) : (
        <p className="muted">{t("update.notesEmpty")}</p>
      )}
      <div className="banner banner--warn upd-warn">
        <Icon name="warning" />
        <p className="banner__body">{t(android ? "update.warningAndroid" : "update.warning")}</p>
      </div>
      <div className="upd-progress" aria-live="polite">
        {progress.step === "downloading" && (
          <>
            <p className="upd-progress__text">
              {pct === null ? t("update.downloading") : t("update.downloadingPct", { pct })}
              <span className="upd-progress__bytes">{progressBytes(progress.done, progress.total)}</span>
            </p>
            <progress className="upd-progress__bar" max={100} value={pct ?? undefined} aria-label={t("update.progressLabel")} />
          </>
        )}
        {progress.step === "launching" && (
          <p className="upd-progress__text inline-icon">
            <span className="spinner spinner--sm" aria-hidden="true" />
            {installing}
          </p>
        )}
        {progress.step === "handedOff" && <p className="upd-progress__text">{t("update.handedOff")}</p>}
      </div>
      {progress.step === "error" && (
        <div className="banner banner--error" role="alert">
          <Icon name="error" />
          <div className="banner__body">
            <p className="banner__title">{t("update.failed")}</p>
            <p>{progress.message}</p>
          </div>
        </div>
      )}
    </Dialog>
  );
}
