// The app lock card: set, change or remove the password, or lock at once.
import { useRef, useState, type FormEvent } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import { useIsAndroid } from "../../bridge/platform";
import { ActionAlert, useFailure } from "../../components/ActionAlert";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import { useFocusHandOff } from "../../components/useFocusHandOff";
import { useTranslate } from "../../i18n/react";
import { translateNow } from "../../i18n/runtime";
import { useLock } from "../../lock/LockGate";
import { useApp } from "../../state/AppContext";
import { PasswordField } from "./PasswordField";
import { checkLockPassword } from "./passwords";

type Open = "none" | "change" | "remove";

export function LockCard() {
  const t = useTranslate();
  const { lock, setLock, lockNow } = useLock();
  const { toast } = useApp();
  const android = useIsAndroid();
  const [current, setCurrent] = useState("");
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const { failure, fail, clear: clearFailure } = useFailure();
  const [busy, setBusy] = useState(false);
  const [open, setOpen] = useState<Open>("none");
  const [locking, setLocking] = useState(false);
  // The form goes once the lock is set: focus passes to the first of the buttons that replace it, "Khoá ngay".
  const actions = useRef<HTMLDivElement>(null);
  const setForm = useFocusHandOff<HTMLFormElement>(!lock.enabled, () => actions.current?.querySelector("button"));

  const clear = () => {
    setCurrent("");
    setPassword("");
    setRepeat("");
    clearFailure();
  };
  const openDialog = (which: Open) => {
    clear();
    setOpen(which);
  };
  const closeDialog = () => {
    if (busy) return;
    clear();
    setOpen("none");
  };

  const run = async (call: () => Promise<Awaited<ReturnType<typeof api.lockStatus>>>, done: string) => {
    setBusy(true);
    clearFailure();
    try {
      setLock(await call());
      clear();
      setOpen("none");
      toast(translateNow(done), "success");
    } catch (e) {
      fail(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const submitSet = (e: FormEvent) => {
    e.preventDefault();
    const problem = checkLockPassword(password, repeat);
    if (problem) return fail(t(problem));
    void run(() => api.setLockPassword(null, password), "lockSet.done");
  };
  const submitChange = (e: FormEvent) => {
    e.preventDefault();
    if (!current) return fail(t("lockSet.errCurrent"));
    const problem = checkLockPassword(password, repeat);
    if (problem) return fail(t(problem));
    void run(() => api.setLockPassword(current, password), "lockSet.changed");
  };
  const submitRemove = (e: FormEvent) => {
    e.preventDefault();
    if (!current) return fail(t("lockSet.errCurrent"));
    void run(() => api.removeLock(current), "lockSet.removed");
  };
  const lockAtOnce = async () => {
    setLocking(true);
    try {
      await lockNow();
    } catch (e) {
      toast(errorText(e), "error");
      setLocking(false);
    }
  };

  const invalid = failure !== null;
  return (
    <section className="card settings" aria-labelledby="set-lock">
      <div className="card__head">
        <h2 className="card__title inline-icon" id="set-lock">
          <Icon name="lock" />
          {t("lockSet.title")}
        </h2>
        <span className={lock.enabled ? "tag tag--ok" : "tag"}>{t(lock.enabled ? "lockSet.on" : "lockSet.off")}</span>
      </div>
      <p className="set-row__hint">{t("lockSet.hint")}</p>
      {lock.enabled && (
        <div className="set-actions" ref={actions}>
          <Button variant="primary" icon="lock" label={t("lockSet.lockNow")} busy={locking} disabled={locking} onClick={() => void lockAtOnce()} />
          <Button icon="edit" label={t("lockSet.change")} onClick={() => openDialog("change")} />
          <Button variant="danger" icon="lock_open" label={t("lockSet.remove")} onClick={() => openDialog("remove")} />
        </div>
      )}
      {setForm.shown && (
        <form className="set-form" noValidate onSubmit={submitSet} {...setForm.part}>
          <div className="set-form__grid">
            <PasswordField label={t("lockSet.new")} value={password} onChange={setPassword} autoComplete="new-password" invalid={invalid} disabled={busy} />
            <PasswordField label={t("lockSet.confirm")} value={repeat} onChange={setRepeat} autoComplete="new-password" invalid={invalid} disabled={busy} />
          </div>
          {open === "none" && <ActionAlert failure={failure} />}
          <div className="set-actions">
            <Button type="submit" variant="primary" icon="lock" label={t("lockSet.set")} busy={busy} disabled={busy} />
          </div>
        </form>
      )}
      <p className="set-note">{t(android ? "lockSet.noteAndroid" : "lockSet.note")}</p>

      <Dialog
        open={open === "change"}
        title={t("lockSet.changeTitle")}
        busy={busy}
        onClose={closeDialog}
        footer={
          <>
            <Button variant="ghost" label={t("common.cancel")} disabled={busy} onClick={closeDialog} />
            <Button type="submit" form="lock-change" variant="primary" icon="check" label={t("lockSet.change")} busy={busy} disabled={busy} />
          </>
        }
      >
        <form id="lock-change" className="set-form" noValidate onSubmit={submitChange}>
          <PasswordField label={t("lockSet.current")} value={current} onChange={setCurrent} autoComplete="current-password" invalid={invalid} disabled={busy} />
          <PasswordField label={t("lockSet.new")} value={password} onChange={setPassword} autoComplete="new-password" invalid={invalid} disabled={busy} />
          <PasswordField label={t("lockSet.confirm")} value={repeat} onChange={setRepeat} autoComplete="new-password" invalid={invalid} disabled={busy} />
          <ActionAlert failure={failure} />
        </form>
      </Dialog>

      <Dialog
        open={open === "remove"}
        alert
        describedBy="lock-remove-body"
        title={t("lockSet.removeTitle")}
        busy={busy}
        onClose={closeDialog}
        footer={
          <>
            <Button variant="ghost" label={t("common.cancel")} disabled={busy} onClick={closeDialog} />
            <Button type="submit" form="lock-remove" variant="danger" icon="lock_open" label={t("lockSet.remove")} busy={busy} disabled={busy} />
          </>
        }
      >
        <form id="lock-remove" className="set-form" noValidate onSubmit={submitRemove}>
          <p id="lock-remove-body">{t("lockSet.removeBody")}</p>
          <PasswordField label={t("lockSet.current")} value={current} onChange={setCurrent} autoComplete="current-password" invalid={invalid} disabled={busy} />
          <ActionAlert failure={failure} />
        </form>
      </Dialog>
    </section>
  );
}
