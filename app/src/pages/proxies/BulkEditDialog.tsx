// Applies the same ticked changes to many proxies in one call, then shows what could not be applied.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import type { BulkEdit, BulkEditReport, GroupCount } from "../../bridge/proxyTypes";
import { ActionAlert, useFailure } from "../../components/ActionAlert";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { GroupField } from "../../components/GroupField";
import { Icon } from "../../components/Icon";
import { KIND_LABELS, formatNumber } from "../../format/format";
import { useTranslate } from "../../i18n/react";
import { BULK_START, bulkRecord, normalisePrefix, renamePreview, type BulkValues } from "./bulkRecord";
import { useLast } from "./useLast";
import { describe } from "./Field";
import { PLAIN_KINDS, digitsOnly } from "./fieldRules";

const ERRORS_SHOWN = 50;
type Tick = "kindOn" | "portOn" | "credOn" | "groupOn" | "renameOn" | "ipLinkOn";
const FIRST_CONTROL: Record<Tick, string> = {
  kindOn: "bulk-kind-socks5", portOn: "bulk-port", credOn: "bulk-user", groupOn: "bulk-group", renameOn: "bulk-prefix",
  ipLinkOn: "bulk-iplink",
};

export function BulkEditDialog(props: {
  ids: number[] | null;
  groups: readonly GroupCount[];
  nameOf: (id: number) => string;
  onClose: () => void;
  onDone: (report: BulkEditReport, ids: number[], edit: BulkEdit) => void;
}) {
  const t = useTranslate();
  const ids = useLast(props.ids) ?? [];
  const [v, setV] = useState<BulkValues>(BULK_START);
  const [submitted, setSubmitted] = useState(false);
  const [busy, setBusy] = useState(false);
  const { failure: callFailure, fail: failCall, clear: clearCall } = useFailure();
  const [result, setResult] = useState<BulkEditReport | null>(null);
  const focusNext = useRef<string | null>(null);

  // Each opening starts from an empty form.
  const [openedFor, setOpenedFor] = useState(props.ids);
  if (props.ids && props.ids !== openedFor) {
    setOpenedFor(props.ids);
    setV(BULK_START);
    setSubmitted(false);
    setBusy(false);
    clearCall();
    setResult(null);
  }

  useEffect(() => {
    if (!focusNext.current) return;
    document.getElementById(focusNext.current)?.focus();
    focusNext.current = null;
  });

  const { record, errors } = bulkRecord(v);
  const err = (k: keyof typeof errors) => (submitted && errors[k] ? t(errors[k]!) : null);
  const set = (patch: Partial<BulkValues>) => setV((old) => ({ ...old, ...patch }));
  const tick = (name: Tick, on: boolean) => {
    set({ [name]: on } as Partial<BulkValues>);
    if (on) focusNext.current = name === "kindOn" ? `bulk-kind-${v.kind}` : FIRST_CONTROL[name];
  };

  const apply = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    setSubmitted(true);
    if (!record) {
      const first = (["port", "prefix", "start", "ipLink"] as const).find((k) => errors[k]);
      const id = first ? { port: "bulk-port", prefix: "bulk-prefix", start: "bulk-start", ipLink: "bulk-iplink" }[first] : "bulk-kindOn";
      document.getElementById(id)?.focus();
      return;
    }
    setBusy(true);
    clearCall();
    const sent = [...ids];
    try {
      const report = (await api.bulkEditProxies(sent, record)) as BulkEditReport;
      props.onDone(report, sent, record);
      if (report.skipped > 0 || report.duplicates > 0 || report.errors.length > 0) setResult(report);
    } catch (failure) {
      failCall(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const row = (name: Tick, title: string, controls: React.ReactNode) => (
    <div className={`bulk-row${v[name] ? " is-on" : ""}`}>
      <label className="bulk-row__check">
        <input id={`bulk-${name}`} type="checkbox" className="check" checked={v[name]} onChange={(e) => tick(name, e.target.checked)} />
        {title}
      </label>
      <div className="bulk-row__controls">{controls}</div>
    </div>
  );
  const fieldError = (id: string, text: string | null) =>
    text && (
      <p className="field__error" id={`${id}-err`}>
        <Icon name="error" size={16} /> {text}
      </p>
    );

  const prefix = normalisePrefix(v.prefix);
  const previewShown = v.renameOn && !errors.prefix && !errors.start;

  const form = (
    <form id="bulk-form" className="bulk" noValidate onSubmit={(e) => void apply(e)}>
      <p id="bulk-hint">{t("bulk.hint")}</p>
      {row(
        "kindOn",
        t("bulk.kind"),
        <div className="segmented" role="radiogroup" aria-label={t("pf.kind")}>
          {PLAIN_KINDS.map((k) => (
            <label key={k} className="segmented__item">
              <input id={`bulk-kind-${k}`} type="radio" name="bulk-kind" value={k} checked={v.kind === k} disabled={!v.kindOn}
                onChange={() => set({ kind: k })} />
              {KIND_LABELS[k]}
            </label>
          ))}
        </div>,
      )}
      {row(
        "portOn",
        t("bulk.port"),
        <>
          <input id="bulk-port" className="input mono bulk__port" inputMode="numeric" maxLength={5} aria-label={t("pf.port")}
            value={v.port} disabled={!v.portOn} onChange={(e) => set({ port: digitsOnly(e.target.value) })}
            {...describe("bulk-port", err("port"), false)} />
          {fieldError("bulk-port", err("port"))}
        </>,
      )}
      {row(
        "credOn",
        t("bulk.cred"),
        <>
          <div className="bulk__pair">
            <input id="bulk-user" className="input" autoComplete="off" aria-label={t("pf.username")} placeholder={t("pf.username")}
              value={v.username} disabled={!v.credOn} onChange={(e) => set({ username: e.target.value })} />
            <input id="bulk-pass" className="input" type="password" autoComplete="new-password" aria-label={t("pf.password")}
              placeholder={t("pf.password")} value={v.password} disabled={!v.credOn} onChange={(e) => set({ password: e.target.value })} />
          </div>
          <p className="field__hint">{t("bulk.credHint")}</p>
        </>,
      )}
      {row(
        "groupOn",
        t("bulk.group"),
        <>
          <GroupField id="bulk-group" aria-label={t("proxies.group")} listLabel={t("proxies.group")} groups={props.groups}
            value={v.group} disabled={!v.groupOn} onChange={(group) => set({ group })} />
          <p className="field__hint">{t("bulk.groupHint")}</p>
        </>,
      )}
      {row(
        "renameOn",
        t("bulk.rename"),
        <>
          <div className="bulk__pair bulk__pair--rename">
            <div className="field">
              <label className="field__label" htmlFor="bulk-prefix">
                {t("bulk.prefix")}
              </label>
              <input id="bulk-prefix" className="input" maxLength={90} placeholder="VN" value={v.prefix} disabled={!v.renameOn}
                onChange={(e) => set({ prefix: e.target.value })} {...describe("bulk-prefix", err("prefix"), false)} />
              {fieldError("bulk-prefix", err("prefix"))}
            </div>
            <div className="field">
              <label className="field__label" htmlFor="bulk-start">
                {t("bulk.start")}
              </label>
              <input id="bulk-start" className="input mono" inputMode="numeric" maxLength={7} value={v.start} disabled={!v.renameOn}
                onChange={(e) => set({ start: digitsOnly(e.target.value) })} {...describe("bulk-start", err("start"), false)} />
              {fieldError("bulk-start", err("start"))}
            </div>
          </div>
          {previewShown && (
            <p className="bulk__preview" aria-live="polite">
              {t("bulk.preview", { names: renamePreview(prefix, Number(v.start), ids.length) })}
            </p>
          )}
        </>,
      )}
      {row(
        "ipLinkOn",
        t("bulk.ipLink"),
        <>
          <input id="bulk-iplink" className="input mono" type="url" maxLength={4096} placeholder="https://…" aria-label={t("ipLink.label")}
            value={v.ipLink} disabled={!v.ipLinkOn} onChange={(e) => set({ ipLink: e.target.value })}
            {...describe("bulk-iplink", err("ipLink"), false)} />
          {fieldError("bulk-iplink", err("ipLink"))}
          <p className="field__hint">{t("bulk.ipLinkHint")}</p>
        </>,
      )}
      <p className="bulk__note">
        <Icon name="info" size={16} /> {t("bulk.plainOnly")}
      </p>
      {submitted && errors.none && (
        <p className="field__error" role="alert">
          {t("bulk.err.nothing")}
        </p>
      )}
      <ActionAlert failure={callFailure} title={t("pf.saveError")} />
    </form>
  );

  const view = result && (
    <div className="bulk-result">
      <div className="bulk-result__sum">
        <span className="bulk-result__item bulk-result__item--ok">
          {t("bulk.resChanged")}: <strong>{formatNumber(result.changed)}</strong>
        </span>
        <span className="bulk-result__item">
          {t("bulk.resSkipped")}: <strong>{formatNumber(result.skipped)}</strong>
        </span>
        <span className="bulk-result__item">
          {t("bulk.resDup")}: <strong>{formatNumber(result.duplicates)}</strong>
        </span>
        <span className={`bulk-result__item${result.errors.length ? " bulk-result__item--bad" : ""}`}>
          {t("bulk.resErrors")}: <strong>{formatNumber(result.errors.length)}</strong>
        </span>
      </div>
      {result.errors.length > 0 && (
        <>
          <p className="field__label">{t("bulk.errCaption")}</p>
          <ul className="bulk-result__errors">
            {result.errors.slice(0, ERRORS_SHOWN).map((e, i) => (
              <li key={i}>
                <strong>{props.nameOf(e.id)}</strong>: {e.reason}
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );

  return (
    <Dialog
      open={props.ids !== null}
      wide
      busy={busy}
      describedBy={result ? undefined : "bulk-hint"}
      title={result ? t("bulk.resultTitle") : t("bulk.title", { count: formatNumber(ids.length) })}
      onClose={props.onClose}
      footer={
        result ? (
          <Button variant="primary" icon="check" label={t("common.close")} onClick={props.onClose} />
        ) : (
          <>
            <Button variant="ghost" label={t("common.cancel")} disabled={busy} onClick={props.onClose} />
            <Button variant="primary" icon="check" type="submit" form="bulk-form" label={t("bulk.apply")} busy={busy} disabled={busy} />
          </>
        )
      }
    >
      {result ? view : form}
    </Dialog>
  );
}
