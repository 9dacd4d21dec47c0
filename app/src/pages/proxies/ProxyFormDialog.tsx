// Adds a proxy by fields or by a share link, or edits one; also sets or removes its IP-change link.
import { useCallback, useEffect, useRef, useState, type ClipboardEvent, type FormEvent } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import type { GroupCount, PastedProxy, ProxyEdit, ProxyRow } from "../../bridge/proxyTypes";
import { ActionAlert, useFailure } from "../../components/ActionAlert";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { GroupField } from "../../components/GroupField";
import { Icon } from "../../components/Icon";
import { ErrorState, Spinner } from "../../components/states";
import { KIND_LABELS, bracketedHost, hostPort } from "../../format/format";
import { useTranslate } from "../../i18n/react";
import { useLive } from "../../state/useLive";
import { useLast } from "./useLast";
import { Field, describe } from "./Field";
import {
  EMPTY_FORM, FIELD_ORDER, PLAIN_KINDS, buildProxyForm, digitsOnly, editParamsChanged, fieldErrors, ipLinkChange,
  isLink, isPlainKind, looksLikeLine, type FieldName, type FormKind, type FormMode, type FormValues,
} from "./fieldRules";

export type FormTarget = { mode: "add" } | { mode: "edit"; id: number };

export interface SavedResult {
  added: boolean;
  id: number;
  name: string;
  paramsChanged: boolean;
  linkError?: string;
}

const FIELD_IDS: Record<FieldName, string> = { name: "pf-name", link: "pf-link", server: "pf-server", port: "pf-port", ipLink: "pf-iplink" };
const orNull = (text: string) => text.trim() || null;

export function ProxyFormDialog(props: {
  target: FormTarget | null;
  groups: readonly GroupCount[];
  onClose: () => void;
  onSaved: (result: SavedResult) => void;
}) {
  const t = useTranslate();
  const target = useLast(props.target);
  const [v, setV] = useState<FormValues>(EMPTY_FORM);
  const [record, setRecord] = useState<ProxyEdit | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [touched, setTouched] = useState<ReadonlySet<FieldName>>(new Set());
  const [saving, setSaving] = useState(false);
  const { failure: saveFailure, fail: failSave, clear: clearSave } = useFailure();
  const [serverExtra, setServerExtra] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [showPw, setShowPw] = useState(false);
  const live = useLive();
  const nameRef = useRef<HTMLInputElement>(null);

  const mode: FormMode = target?.mode === "add" ? "add" : record?.advanced ? "editAdvanced" : "edit";
  const ready = target?.mode === "add" || record !== null;
  const errors = fieldErrors(mode, v);
  const shownError = (f: FieldName) => (touched.has(f) && errors[f] ? t(errors[f]!) : null);
  const serverError = shownError("server") ?? serverExtra;

  // Each opening starts from the starting values; an edit asks for its record (the newest answer counts), and a
  // pasted line still being read for the earlier opening is dropped.
  const [openedFor, setOpenedFor] = useState(props.target);
  if (props.target && props.target !== openedFor) {
    setOpenedFor(props.target);
    setV(EMPTY_FORM);
    setTouched(new Set());
    clearSave();
    setServerExtra(null);
    setNotice(null);
    setShowPw(false);
    setSaving(false);
    setRecord(null);
    setLoadError(null);
  }
  const fetchRecord = useCallback(
    (opened: FormTarget) => {
      const asked = opened.mode === "edit" ? (api.getProxyEdit(opened.id) as Promise<ProxyEdit>) : Promise.resolve(null);
      live(asked, "record").then(
        (r) => {
          if (!r) return;
          setRecord(r);
          setV({
            ...EMPTY_FORM, kind: isPlainKind(r.kind) ? r.kind : "socks5", name: r.name, server: bracketedHost(r.server),
            port: String(r.port), username: r.username ?? "", group: r.group ?? "", note: r.note ?? "",
          });
        },
        (e: unknown) => setLoadError(errorText(e)),
      );
    },
    [live],
  );
  useEffect(() => {
    if (!openedFor) return;
    live.drop("paste");
    fetchRecord(openedFor);
  }, [openedFor, fetchRecord, live]);
  const retryRecord = () => {
    if (!openedFor) return;
    setLoadError(null);
    fetchRecord(openedFor);
  };

  useEffect(() => {
    if (record) nameRef.current?.focus();
  }, [record]);

  const change = (patch: Partial<FormValues>) => {
    clearSave();
    if ("server" in patch) setServerExtra(null);
    setV((old) => ({ ...old, ...patch }));
  };
  const touch = (...fields: FieldName[]) => setTouched((s) => new Set([...s, ...fields]));

  const readLine = async (line: string) => {
    setServerExtra(null);
    setNotice(null);
    try {
      const p = (await live(api.parseProxyLine(line, v.kind === "http" || v.kind === "https" ? "http" : "socks5"), "paste")) as PastedProxy;
      if (p.advanced || !isPlainKind(p.kind)) {
        if (mode === "edit") return setServerExtra(t("pf.err.server"));
        setV((old) => ({ ...old, kind: "link", link: line, server: "", name: old.name || (p.name ?? "") }));
        setTouched((s) => new Set([...s].filter((f) => f !== "server")));
        setNotice(t("pf.switchedToLink", { kind: KIND_LABELS[p.kind] ?? p.kind }));
        return;
      }
      setV((old) => {
        const next: FormValues = {
          ...old,
          kind: isLink(line) ? (p.kind as FormKind) : old.kind === "link" ? "socks5" : old.kind,
          server: bracketedHost(p.server),
          port: String(p.port),
          name: old.name || (p.name ?? ""),
        };
        if (p.username !== null || p.password !== null)
          Object.assign(next, { username: p.username ?? "", password: p.password ?? "", clearPassword: false });
        return next;
      });
      touch("server", "port");
      setNotice(t("pf.parsed"));
    } catch (e) {
      setServerExtra(t("pf.parseFailed", { reason: errorText(e) }));
    }
  };

  const onServerPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const text = e.clipboardData.getData("text");
    if (!looksLikeLine(text)) return;
    e.preventDefault();
    change({ server: text.trim() });
    void readLine(text.trim());
  };
  const onServerBlur = () => {
    if (looksLikeLine(v.server)) void readLine(v.server.trim());
    else touch("server");
  };

  const save = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!target || !ready || saving) return;
    const first = FIELD_ORDER.find((f) => errors[f]);
    if (first) {
      touch(...FIELD_ORDER);
      document.getElementById(FIELD_IDS[first])?.focus();
      return;
    }
    setSaving(true);
    clearSave();
    try {
      const link = ipLinkChange(v);
      if (mode !== "add" && record && link !== undefined) await api.setIpChangeLink(record.id, link);
      if (mode === "add") {
        const row = (
          v.kind === "link"
            ? await api.addProxyLink(v.link.trim(), orNull(v.name), orNull(v.group), orNull(v.note))
            : await api.addProxy(buildProxyForm(mode, v))
        ) as ProxyRow;
        let linkError: string | undefined;
        if (link !== undefined) {
          try {
            await api.setIpChangeLink(row.id, link);
          } catch (failure) {
            linkError = errorText(failure);
          }
        }
        props.onSaved({ added: true, id: row.id, name: row.name, paramsChanged: false, linkError });
      } else if (mode === "edit" && record) {
        const form = buildProxyForm(mode, v);
        const changed = editParamsChanged(record, form);
        const row = (await api.editProxy(record.id, form)) as ProxyRow;
        props.onSaved({ added: false, id: row.id, name: row.name, paramsChanged: changed });
      } else if (record) {
        const replacement = v.link.trim();
        if (replacement) await api.replaceProxyLink(record.id, replacement);
        await api.updateProxy(record.id, v.name.trim(), orNull(v.group), orNull(v.note));
        props.onSaved({ added: false, id: record.id, name: v.name.trim(), paramsChanged: replacement !== "" });
      }
    } catch (failure) {
      failSave(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const hasLink = mode !== "add" && record?.hasIpChangeLink === true;
  const plainFields = (mode === "add" && v.kind !== "link") || mode === "edit";

  let body;
  if (target?.mode === "edit" && loadError)
    body = <ErrorState title={t("pf.loadError")} message={loadError} onRetry={retryRecord} />;
  else if (!ready)
    body = (
      <div className="pform__loading">
        <Spinner label={t("pf.loading")} />
      </div>
    );
  else
    body = (
      <form id="pform" className="pform" noValidate onSubmit={(e) => void save(e)}>
        {mode === "editAdvanced" && record && (
          <div className="pform__note">
            <span className="tag">{KIND_LABELS[record.kind] ?? record.kind}</span>
            <span className="mono" dir="ltr">
              {hostPort(record.server, record.port)}
            </span>
            <span className="pform__note-text">{t("pf.advancedNote", { kind: KIND_LABELS[record.kind] ?? record.kind })}</span>
          </div>
        )}
        {mode !== "editAdvanced" && (
          <fieldset className="pform__kinds">
            <legend className="field__label">{t("pf.kind")}</legend>
            <div className="segmented">
              {[...PLAIN_KINDS, ...(mode === "add" ? (["link"] as const) : [])].map((k) => (
                <label key={k} className="segmented__item">
                  <input type="radio" name="pf-kind" value={k} checked={v.kind === k}
                    onChange={() => {
                      setNotice(null);
                      change({ kind: k });
                    }} />
                  {k === "link" ? t("pf.kindLink") : KIND_LABELS[k]}
                </label>
              ))}
            </div>
          </fieldset>
        )}
        {mode === "add" && v.kind === "link" && (
          <Field id="pf-link" label={t("pf.link")} required error={shownError("link")} hint={t("pf.linkHint")} className="pform__full">
            <textarea id="pf-link" className="input mono" rows={3} placeholder="vmess://… vless://… ss://… trojan://…" value={v.link}
              spellCheck={false} onChange={(e) => change({ link: e.target.value })} onBlur={() => touch("link")}
              {...describe("pf-link", shownError("link"), true)} />
          </Field>
        )}
        <Field id="pf-name" label={t("proxies.name")} required={mode === "editAdvanced"} error={shownError("name")} className="pform__full">
          <input id="pf-name" ref={nameRef} className="input" maxLength={100} value={v.name}
            placeholder={mode === "editAdvanced" ? undefined : t("pf.namePlaceholder")}
            onChange={(e) => change({ name: e.target.value })} onBlur={() => touch("name")}
            {...describe("pf-name", shownError("name"), false)} />
        </Field>
        {plainFields && (
          <>
            <Field id="pf-server" label={t("pf.server")} required error={serverError} hint={t("pf.serverHint")} className="pform__wide">
              <input id="pf-server" className="input mono" value={v.server} spellCheck={false} autoComplete="off"
                onChange={(e) => change({ server: e.target.value })} onPaste={onServerPaste} onBlur={onServerBlur}
                {...describe("pf-server", serverError, true)} />
            </Field>
            <Field id="pf-port" label={t("pf.port")} required error={shownError("port")} className="pform__narrow">
              <input id="pf-port" className="input mono" inputMode="numeric" maxLength={5} value={v.port}
                onChange={(e) => change({ port: digitsOnly(e.target.value) })} onBlur={() => touch("port")}
                {...describe("pf-port", shownError("port"), false)} />
            </Field>
            <Field id="pf-username" label={t("pf.username")} className="pform__half">
              <input id="pf-username" className="input" autoComplete="off" value={v.username}
                onChange={(e) => change({ username: e.target.value })} />
            </Field>
            <Field id="pf-password" label={t("pf.password")} className="pform__half"
              hint={mode === "edit" && record?.hasPassword && !v.clearPassword ? t("pf.passwordKeep") : undefined}>
              <div className="field__row">
                <input id="pf-password" className="input field--grow" type={showPw ? "text" : "password"} autoComplete="new-password"
                  value={v.password} disabled={v.clearPassword}
                  placeholder={mode === "edit" && record?.hasPassword && !v.clearPassword ? "••••••" : undefined}
                  onChange={(e) => change({ password: e.target.value })} />
                <Button small icon={showPw ? "visibility_off" : "visibility"} label={t("pf.show")} aria-label={t("pf.showPassword")}
                  aria-pressed={showPw} disabled={v.clearPassword} onClick={() => setShowPw((s) => !s)} />
              </div>
              {mode === "edit" && record?.hasPassword && (
                <label className="check-row">
                  <input type="checkbox" className="check" checked={v.clearPassword}
                    onChange={(e) => change({ clearPassword: e.target.checked, password: "" })} />
                  {t("pf.clearPassword")}
                </label>
              )}
            </Field>
          </>
        )}
        {mode === "editAdvanced" && (
          <Field id="pf-link" label={t("pf.replaceLink")} error={shownError("link")} hint={t("pf.replaceLinkHint")} className="pform__full">
            <textarea id="pf-link" className="input mono" rows={2} placeholder="vmess://…" value={v.link} spellCheck={false}
              onChange={(e) => change({ link: e.target.value })} onBlur={() => touch("link")}
              {...describe("pf-link", shownError("link"), true)} />
          </Field>
        )}
        <Field id="pf-iplink" label={t("ipLink.label")} error={shownError("ipLink")} className="pform__full"
          hint={hasLink && !v.clearIpLink ? t("ipLink.has", { host: record?.ipChangeHost ?? "" }) : t("ipLink.hint")}>
          <input id="pf-iplink" className="input mono" type="url" maxLength={4096} value={v.ipLink} disabled={v.clearIpLink}
            placeholder={hasLink ? "••••••" : "https://…"} spellCheck={false}
            onChange={(e) => change({ ipLink: e.target.value })} onBlur={() => touch("ipLink")}
            {...describe("pf-iplink", shownError("ipLink"), true)} />
          {hasLink && (
            <label className="check-row">
              <input type="checkbox" className="check" checked={v.clearIpLink}
                onChange={(e) => change({ clearIpLink: e.target.checked, ipLink: "" })} />
              {t("ipLink.clear")}
            </label>
          )}
        </Field>
        <Field id="pf-group" label={t("proxies.group")} className="pform__half">
          <GroupField id="pf-group" listLabel={t("proxies.group")} groups={props.groups} value={v.group}
            placeholder={t("proxies.groupPlaceholder")} onChange={(group) => change({ group })} />
        </Field>
        <Field id="pf-note" label={t("proxies.note")} className="pform__full">
          <textarea id="pf-note" className="input" rows={2} maxLength={500} value={v.note} onChange={(e) => change({ note: e.target.value })} />
        </Field>
        <div className="pform__notice">
          <p className="sr-only" aria-live="polite">
            {notice ?? ""}
          </p>
          {notice && (
            <p aria-hidden="true">
              <Icon name="check" size={16} /> {notice}
            </p>
          )}
        </div>
        <ActionAlert failure={saveFailure} title={t("pf.saveError")} className="pform__full" />
      </form>
    );

  const isEdit = target?.mode === "edit";
  return (
    <Dialog
      open={props.target !== null}
      wide
      busy={saving}
      title={t(isEdit ? "proxies.editTitle" : "pf.addTitle")}
      onClose={props.onClose}
      footer={
        <>
          <Button variant="ghost" label={t("common.cancel")} disabled={saving} onClick={props.onClose} />
          <Button variant="primary" icon={isEdit ? "check" : "add"} label={t(isEdit ? "common.save" : "proxies.add")} busy={saving}
            type="submit" form="pform" disabled={saving || !ready || (isEdit && loadError !== null)} />
        </>
      }
    >
      {body}
    </Dialog>
  );
}
