// The backup card: export the proxy list and settings (encrypted, or plain after a warning), pick, preview and restore.
import { useEffect, useRef, useState, type FormEvent, type RefObject } from "react";
import { api } from "../../bridge/api";
import { errorText, inHost } from "../../bridge/bridge";
import { catchUp } from "../../bridge/heldList";
import { useIsAndroid } from "../../bridge/platform";
import { ActionAlert, useFailure } from "../../components/ActionAlert";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import { ProgressLine } from "../../components/ProgressLine";
import { formatBytes, formatDateTime, formatNumber } from "../../format/format";
import { useTranslate } from "../../i18n/react";
import { translateNow } from "../../i18n/runtime";
import { useApp } from "../../state/AppContext";
import { useProgress, type PhaseOrder } from "../../state/useProgress";
import { PasswordField } from "./PasswordField";
import { checkBackupPassword } from "./passwords";

interface BackupPreview {
  fileName: string;
  size: number;
  encrypted: boolean;
  proxies: number | null;
  hasSettings: boolean | null;
  createdAt: number | null;
}
interface ExportReport {
  fileName: string;
  proxies: number;
  encrypted: boolean;
}
export interface RestoreReport {
  added: number;
  duplicates: number;
  errors: { index: number; reason: string }[];
  errorCount: number;
  settingsRestored: boolean;
  settingsError: string | null;
}

export const SHOWN_ERRORS = 10;

/** The line of each part of a restore: the file read and checked, its proxies stored, their last rows saved. */
// A success's toast is taken away when the same action then fails: it would stand over, and contradict, the failure.
const ABOUT_EXPORT = "backup-export";
const ABOUT_RESTORE = "backup-restore";

const RESTORE_PHASES: Record<string, string> = {
  file: "backup.readingFile",
  proxies: "backup.restoring",
  waiting: "backup.waitingStore",
  saving: "settings.saving",
};
/** A restore's parts in order; a wait for the store may come between the counts, which go on after it. */
const RESTORE_ORDER: PhaseOrder = { file: 0, proxies: 1, waiting: 1, saving: 2 };
const EXPORT_ORDER: PhaseOrder = { proxies: 0, file: 1 };

export function BackupCard() {
  const t = useTranslate();
  const { toast, dismissAbout, reloadSettings } = useApp();
  const android = useIsAndroid();
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const exportFailure = useFailure();
  const [exporting, setExporting] = useState(false);
  const [plainOpen, setPlainOpen] = useState(false);
  const [preview, setPreview] = useState<BackupPreview | null>(null);
  const [picking, setPicking] = useState(false);
  const [filePassword, setFilePassword] = useState("");
  const [withSettings, setWithSettings] = useState(false);
  const restoreFailure = useFailure();
  const [restoring, setRestoring] = useState(false);
  const [result, setResult] = useState<RestoreReport | null>(null);
  const anyBusy = exporting || picking || restoring;
  // What a long export or restore has gone through; one runs at a time. Each is told in two parts: an export lists its
  // proxies, then writes the file; a restore reads and checks the file, then stores its proxies.
  const { progress, withProgress } = useProgress("backup-progress");
  // A new result takes focus and is read as it comes: the button that asked for it is replaced by it or may be.
  const shownResult = useRef<HTMLDivElement>(null);
  const [fresh, setFresh] = useState<object | null>(null);
  useEffect(() => {
    if (fresh) shownResult.current?.focus();
  }, [fresh]);

  const doExport = async (secret: string | null) => {
    setPlainOpen(false);
    setExporting(true);
    exportFailure.clear();
    try {
      const report = (await withProgress(() => api.exportBackup(secret), EXPORT_ORDER)) as ExportReport | null;
      if (report) {
        setPassword("");
        setRepeat("");
        toast(
          translateNow(android ? "backup.savedAndroid" : "backup.saved", { file: report.fileName, count: formatNumber(report.proxies) }),
          "success",
          { about: ABOUT_EXPORT },
        );
      }
    } catch (e) {
      dismissAbout(ABOUT_EXPORT);
      exportFailure.fail(errorText(e));
    } finally {
      setExporting(false);
    }
  };
  const submitExport = (e: FormEvent) => {
    e.preventDefault();
    if (anyBusy) return;
    const problem = checkBackupPassword(password, repeat);
    if (problem) return exportFailure.fail(t(problem));
    if (password === "") return setPlainOpen(true);
    void doExport(password);
  };

  const pick = async () => {
    setPicking(true);
    restoreFailure.clear();
    try {
      const answer = (await api.pickBackupFile()) as BackupPreview | null;
      if (answer) {
        setPreview(answer);
        setFresh(answer);
        setResult(null);
        setFilePassword("");
        setWithSettings(false);
      }
    } catch (e) {
      setPreview(null);
      dismissAbout(ABOUT_RESTORE);
      restoreFailure.fail(errorText(e));
    } finally {
      setPicking(false);
    }
  };
  const submitRestore = async (e: FormEvent) => {
    e.preventDefault();
    if (!preview) return;
    if (preview.encrypted && filePassword === "") return restoreFailure.fail(t("backup.needPassword"));
    setRestoring(true);
    restoreFailure.clear();
    try {
      const secret = preview.encrypted ? filePassword : null;
      const report = (await withProgress(() => api.restoreBackup(secret, withSettings), RESTORE_ORDER)) as RestoreReport;
      // The kept list is read again at once, while the result is read: the list page then opens on it with its
      // count instead of waiting seconds on a million rows.
      if (inHost && report.added > 0) catchUp();
      setResult(report);
      setFresh(report);
      setPreview(null);
      setFilePassword("");
      if (report.settingsRestored) void reloadSettings();
      const text = translateNow("backup.restored", { added: formatNumber(report.added), dup: formatNumber(report.duplicates) });
      toast(text, report.errorCount !== 0 || report.settingsError ? "info" : "success", { quiet: true, about: ABOUT_RESTORE });
    } catch (e) {
      dismissAbout(ABOUT_RESTORE);
      restoreFailure.fail(errorText(e));
    } finally {
      setRestoring(false);
    }
  };

  const facts = preview
    ? [
        formatBytes(preview.size),
        preview.encrypted
          ? t("backup.fileEncrypted")
          : preview.proxies !== null
            ? t("backup.fileCount", { count: formatNumber(preview.proxies) })
            : "",
        preview.createdAt ? formatDateTime(preview.createdAt) : "",
      ].filter(Boolean).join(" · ")
    : "";

  return (
    <section className="card settings" aria-labelledby="set-backup">
      <h2 className="card__title inline-icon" id="set-backup">
        <Icon name="download" />
        {t("backup.title")}
      </h2>
      <p className="set-row__hint">{t("backup.hint")}</p>

      <form className="set-form" noValidate aria-labelledby="backup-export" onSubmit={submitExport}>
        <h3 className="set-sub" id="backup-export">{t("backup.exportTitle")}</h3>
        <div className="set-form__grid">
          <PasswordField label={t("backup.password")} hint={t("backup.passwordHint")} value={password} onChange={setPassword}
            autoComplete="new-password" invalid={exportFailure.failure !== null} disabled={exporting} />
          <PasswordField label={t("backup.confirm")} value={repeat} onChange={setRepeat}
            autoComplete="new-password" invalid={exportFailure.failure !== null} disabled={exporting} />
        </div>
        <ActionAlert failure={exportFailure.failure} title={t("backup.exportFailed")} />
        <div className="set-actions">
          {/* While it exports the button stays focusable, described by the progress: the dialog of a plain file closes
              as the export starts and gives focus back to it. */}
          <Button type="submit" variant="primary" icon="download" label={t("backup.export")} busy={exporting} disabled={anyBusy}
            disabledBy={exporting ? "backup-export-progress" : undefined} />
        </div>
        {exporting && progress && (
          <div id="backup-export-progress">
            <ProgressLine textKey={progress.phase === "file" ? "backup.writingFile" : "backup.exporting"} progress={progress}
              last={progress.phase === "file"} />
          </div>
        )}
      </form>

      <form className="set-form" noValidate aria-labelledby="backup-restore" onSubmit={(e) => void submitRestore(e)}>
        <h3 className="set-sub" id="backup-restore">{t("backup.restoreTitle")}</h3>
        <p className="set-row__hint">{t("backup.restoreHint")}</p>
        {preview === null ? (
          <div className="set-actions">
            <Button icon="upload_file" label={t("backup.pick")} busy={picking} disabled={anyBusy} onClick={() => void pick()} />
          </div>
        ) : (
          <>
            <div className="backup-file" role="group" tabIndex={-1} aria-labelledby="backup-file-name backup-file-facts"
              ref={fresh === preview ? shownResult : undefined}>
              <Icon name="description" />
              <div className="backup-file__text">
                <span className="backup-file__name" id="backup-file-name">{preview.fileName}</span>
                <span className="muted" id="backup-file-facts">{facts}</span>
              </div>
              <Button small icon="upload_file" label={t("backup.pickOther")} busy={picking} disabled={anyBusy} onClick={() => void pick()} />
            </div>
            {preview.encrypted && (
              <PasswordField label={t("backup.restorePassword")} value={filePassword} onChange={setFilePassword}
                autoComplete="off" invalid={restoreFailure.failure !== null} disabled={restoring} />
            )}
            {preview.hasSettings !== false && (
              <label className="check-row">
                <input type="checkbox" className="check" checked={withSettings} disabled={restoring} onChange={(e) => setWithSettings(e.target.checked)} />
                <span>{t("backup.restoreSettings")}</span>
              </label>
            )}
          </>
        )}
        <ActionAlert failure={restoreFailure.failure} title={t("backup.restoreFailed")} />
        {preview !== null && (
          <div className="set-actions">
            <Button type="submit" variant="primary" icon="check" label={t("backup.restore")} busy={restoring} disabled={anyBusy} />
          </div>
        )}
        {restoring && progress && (
          <ProgressLine textKey={RESTORE_PHASES[progress.phase ?? "proxies"] ?? "backup.restoring"} progress={progress}
            last={progress.phase === "saving" || progress.phase === "waiting"} />
        )}
      </form>

      {result && <RestoreResult report={result} focusRef={fresh === result ? shownResult : undefined} />}

      <Dialog
        open={plainOpen}
        alert
        describedBy="backup-plain-body"
        title={t("backup.plainTitle")}
        onClose={() => setPlainOpen(false)}
        footer={
          <>
            <Button variant="ghost" label={t("backup.plainBack")} onClick={() => setPlainOpen(false)} />
            <Button variant="danger" icon="download" label={t("backup.plainSave")} onClick={() => void doExport(null)} />
          </>
        }
      >
        <p className="inline-icon text-warn" id="backup-plain-body">
          <Icon name="warning" />
          {t("backup.plainBody")}
        </p>
      </Dialog>
    </section>
  );
}

// Read once, as focus comes to it: by its title and figures (its toast is not said besides).
function RestoreResult({ report, focusRef }: { report: RestoreReport; focusRef?: RefObject<HTMLDivElement | null> }) {
  const t = useTranslate();
  const errors = Array.isArray(report.errors) ? report.errors.slice(0, SHOWN_ERRORS) : [];
  return (
    <div className="restore-result" role="region" tabIndex={-1} aria-labelledby="restore-result-title restore-result-list"
      ref={focusRef}>
      <h3 className="set-sub" id="restore-result-title">{t("backup.resultTitle")}</h3>
      <dl className="restore-result__list" id="restore-result-list">
        <dt>{t("backup.resAdded")}</dt>
        <dd>{formatNumber(report.added)}</dd>
        <dt>{t("backup.resDup")}</dt>
        <dd>{formatNumber(report.duplicates)}</dd>
        {report.errorCount > 0 && (
          <>
            <dt>{t("backup.resErrors")}</dt>
            <dd className="text-warn">{formatNumber(report.errorCount)}</dd>
          </>
        )}
        <dt>{t("backup.resSettings")}</dt>
        <dd>{t(report.settingsRestored ? "backup.settingsRestored" : "backup.settingsKept")}</dd>
      </dl>
      {report.settingsError && <p className="small text-warn">{report.settingsError}</p>}
      {errors.length > 0 && (
        <ul className="small">
          {errors.map((e) => (
            <li key={e.index}>{t("backup.errItem", { index: formatNumber(e.index), reason: e.reason })}</li>
          ))}
          {report.errorCount > SHOWN_ERRORS && (
            <li className="muted">{t("backup.errMore", { count: formatNumber(report.errorCount - SHOWN_ERRORS) })}</li>
          )}
        </ul>
      )}
    </div>
  );
}
