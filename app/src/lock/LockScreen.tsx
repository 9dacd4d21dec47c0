// The password form shown while the app is locked.
import { useEffect, useEffectEvent, useId, useRef, useState, type FormEvent } from "react";
import { api } from "../bridge/api";
import { errorText, inHost } from "../bridge/bridge";
import type { LockStatus } from "../bridge/types";
import { useIsAndroid } from "../bridge/platform";
import { Button } from "../components/Button";
import { Icon } from "../components/Icon";
import { useFocusKeeping } from "../components/useFocusKeeping";
import { formatNumber } from "../format/format";
import { useLanguage, useTranslate } from "../i18n/react";
import { useAnnounce } from "../frame/Announcer";
import { BrandLogos } from "../frame/Brand";
import { formatWait } from "./formatWait";

type Message = { kind: "none" } | { kind: "empty" } | { kind: "wrong"; left: number } | { kind: "error"; text: string };

/** The password the simulation's `lock=wrong` start submits once, so the wrong state can be seen. */
const DEMO_WRONG_PASSWORD = "sai-mat-khau";

/** What else reaches the app on this desktop, for the note under the form. */
export type LockReach = { tray: boolean; hotkeys: boolean };

export function LockScreen({ status, reach, onUnlocked }: { status: LockStatus; reach: LockReach; onUnlocked: () => void }) {
  const t = useTranslate();
  const locale = useLanguage();
  const android = useIsAndroid();
  const [password, setPassword] = useState("");
  const [show, setShow] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message>({ kind: "none" });
  const [waitEnd, setWaitEnd] = useState(() => (status.waitSeconds > 0 ? Date.now() + status.waitSeconds * 1000 : 0));
  const [clock, setClock] = useState(() => Date.now());
  const field = useRef<HTMLInputElement>(null);
  const titleId = useId();
  const textId = useId();
  // Set the moment a submit starts, so a second one in the same frame is refused before busy is drawn.
  const submitting = useRef(false);
  // Disabled while checking, the field Return was pressed in keeps focus, read-only (see useFocusKeeping).
  const kept = useFocusKeeping<HTMLInputElement>(busy);
  // Each answer gives the field the focus once it is drawn enabled again (a focus asked while it is disabled is lost).
  const [answers, setAnswers] = useState(0);
  useEffect(() => {
    if (answers > 0) field.current?.focus();
  }, [answers]);

  const secondsLeft = Math.max(0, Math.ceil((waitEnd - clock) / 1000));
  const waiting = secondsLeft > 0;

  useEffect(() => {
    if (waitEnd <= Date.now()) return;
    const timer = setInterval(() => {
      const now = Date.now();
      setClock(now);
      if (now >= waitEnd) {
        clearInterval(timer);
        field.current?.focus();
      }
    }, 1000);
    return () => clearInterval(timer);
  }, [waitEnd]);

  const submit = async (typed: string) => {
    if (waiting || submitting.current) return;
    if (typed === "") {
      setMessage({ kind: "empty" });
      field.current?.focus();
      return;
    }
    setBusy(true);
    submitting.current = true;
    setMessage({ kind: "none" });
    try {
      const result = await api.unlock(typed);
      setPassword("");
      if (result.ok) {
        onUnlocked();
      } else {
        const now = Date.now();
        setClock(now);
        if (result.waitSeconds > 0) setWaitEnd(now + result.waitSeconds * 1000);
        else setMessage({ kind: "wrong", left: result.attemptsLeft });
      }
    } catch (e) {
      setMessage({ kind: "error", text: errorText(e) });
    } finally {
      setBusy(false);
      submitting.current = false;
      setAnswers((n) => n + 1);
    }
  };

  // The simulation's lock=wrong: one wrong password submitted by itself after the first drawing, to show that
  // state.
  const submitDemo = useEffectEvent(() => void submit(DEMO_WRONG_PASSWORD));
  useEffect(() => {
    if (inHost || new URLSearchParams(window.location.search).get("lock") !== "wrong") return;
    const timer = setTimeout(submitDemo, 0);
    return () => clearTimeout(timer);
  }, []);

  let text: string | null = null;
  if (waiting) text = t("lock.wait", { time: formatWait(secondsLeft) });
  else if (message.kind === "wrong" && message.left > 0)
    text = t("lock.wrongLeft", { count: formatNumber(message.left, 0, locale) });
  else if (message.kind === "wrong") text = t("lock.wrong");
  else if (message.kind === "empty") text = t("lock.empty");
  else if (message.kind === "error") text = message.text;

  // Each answer's line is said once, through the announcer's log that stays on the page (a line of its own added to
  // the form was told to assistive technology without its text), and the wait when it starts, not at each tick.
  const announce = useAnnounce();
  const say = useEffectEvent(() => {
    if (text !== null) announce(text, !waiting);
  });
  useEffect(() => say(), [message, waitEnd]);

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void submit(password);
  };

  return (
    <div className="lock-screen">
      <section className="lock-card card" aria-labelledby={titleId}>
        <div className="brand lock-card__brand" aria-hidden="true">
          <BrandLogos />
          <span className="brand__name">{t("app.shortName")}</span>
        </div>
        <span className="lock-card__icon">
          <Icon name="lock" size={32} />
        </span>
        <h1 className="lock-card__title" id={titleId}>
          {t("lock.title")}
        </h1>
        <p className="muted">{t("lock.text")}</p>
        <form className="form lock-card__form" noValidate onSubmit={onSubmit}>
          <div className="field">
            <label className="field__label" htmlFor="lock-password">
              {t("lock.password")}
            </label>
            <div className="input-btn">
              <input
                ref={field}
                id="lock-password"
                className="input"
                type={show ? "text" : "password"}
                autoComplete="current-password"
                autoFocus
                spellCheck={false}
                readOnly={busy}
                {...kept}
                value={password}
                aria-invalid={text !== null && !waiting ? true : undefined}
                aria-describedby={text !== null ? textId : undefined}
                onChange={(e) => setPassword(e.target.value)}
              />
              <button
                type="button"
                className="icon-btn input-btn__btn"
                aria-label={show ? t("lock.hide") : t("lock.show")}
                title={show ? t("lock.hide") : t("lock.show")}
                aria-pressed={show}
                onClick={() => setShow(!show)}
              >
                <Icon name={show ? "visibility_off" : "visibility"} />
              </button>
            </div>
          </div>
          {text !== null && (
            <p id={textId} className={`form-alert${waiting ? " form-alert--warn" : ""}`}>
              <Icon name={waiting ? "schedule" : "error"} size={18} />
              <span className={waiting ? "tabular" : undefined}>{text}</span>
            </p>
          )}
          <Button
            type="submit"
            variant="primary"
            wide
            className="lock-card__submit"
            icon="lock_open"
            label={busy ? t("lock.checking") : t("lock.unlock")}
            busy={busy}
            disabled={busy || waiting}
          />
        </form>
        <p className="lock-card__note small muted">{t(android ? "lock.noteAndroid" : reach.tray ? "lock.note" : reach.hotkeys ? "lock.noteKeys" : "lock.noteAndroid")}</p>
      </section>
    </div>
  );
}
