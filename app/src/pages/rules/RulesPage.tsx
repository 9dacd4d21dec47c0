// Rules: split-tunnelling mode, the ordered rule list with its form, templates and app picker, and the bypass list.
// The page keeps its own copy of the routing; every change is saved at once, one save after another.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { api } from "../../bridge/api";
import { errorText, inHost } from "../../bridge/bridge";
import { useIsAndroid } from "../../bridge/platform";
import type { Routing, RoutingRule } from "../../bridge/types";
import { Button } from "../../components/Button";
import { Icon, type IconName } from "../../components/Icon";
import { EmptyState, ErrorState, Skeleton, Spinner } from "../../components/states";
import { useTranslate } from "../../i18n/react";
import { translateNow } from "../../i18n/runtime";
import { useApp } from "../../state/AppContext";
import { AppPicker } from "./AppPicker";
import {
  DEFAULT_BYPASS, MAX_BYPASS, MAX_RULES, RULE_ACTIONS, RULE_KINDS, RULE_TEMPLATES, applyTemplate, hintKey, joinBypass,
  moveRule, newRuleId, parseBypassText, sameRule, validateRuleValue, valuePlaceholder, type RuleAction, type RuleKind,
} from "./validators";

interface RoutingReply {
  routing: Routing;
  needsReconnect: boolean;
}

const KIND_LABEL: Record<RuleKind, string> = { app: "rules.kindApp", domain: "rules.kindDomain", ip: "rules.kindIp" };
const ACTION_LABEL: Record<RuleAction, string> = { proxy: "rules.actProxy", direct: "rules.actDirect", block: "rules.actBlock" };
const ACTION_ICON: Record<RuleAction, IconName> = { proxy: "vpn_lock", direct: "muiTenPhai", block: "block" };

const cleanLines = (text: string) => text.split("\n").map((l) => l.trim()).filter(Boolean).join("\n");

export function RulesPage() {
  const t = useTranslate();
  const { status, toast, connBusy } = useApp();
  const android = useIsAndroid();
  const platform = android ? "android" : "desktop";

  const [routing, setRouting] = useState<Routing | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [needsReconnect, setNeedsReconnect] = useState(false);
  const [saving, setSaving] = useState(false);
  const [applying, setApplying] = useState(false);
  const [kind, setKind] = useState<RuleKind>("domain");
  const [value, setValue] = useState("");
  const [action, setAction] = useState<RuleAction>("direct");
  const [editing, setEditing] = useState<string | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [bypassText, setBypassText] = useState("");
  const [bypassError, setBypassError] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(
    () => !inHost && new URLSearchParams(window.location.search).get("dialog") === "apps",
  );
  const valueRef = useRef<HTMLInputElement>(null);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const pending = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  const load = useCallback(async () => {
    setLoadError(null);
    try {
      const reply = (await api.getRouting()) as RoutingReply;
      if (!mounted.current) return;
      setRouting(reply.routing);
      setNeedsReconnect(reply.needsReconnect);
      setBypassText(joinBypass(reply.routing.bypass));
    } catch (e) {
      if (mounted.current) setLoadError(errorText(e));
    }
  }, []);
  useEffect(() => void load(), [load]);

  const loaded = routing !== null;
  const scrolled = useRef(false);
  useEffect(() => {
    if (!loaded || scrolled.current) return;
    scrolled.current = true;
    const section = window.location.hash.split("/")[2];
    if (section && /^[a-z0-9-]+$/.test(section)) document.getElementById(section)?.scrollIntoView({ block: "start" });
  }, [loaded]);

  const state = status?.state;
  const proxyId = status?.proxyId;
  useEffect(() => {
    if (!loaded) return;
    api.getRouting().then(
      (reply) => mounted.current && setNeedsReconnect((reply as RoutingReply).needsReconnect),
      () => undefined,
    );
  }, [loaded, state, proxyId]);

  const saveRouting = useCallback(
    (next: Routing, successText?: string): Promise<boolean> => {
      pending.current += 1;
      setSaving(true);
      const job = queue.current.then(async () => {
        try {
          const reply = (await api.saveRouting(next)) as RoutingReply;
          if (mounted.current) {
            setRouting(reply.routing);
            setNeedsReconnect(reply.needsReconnect);
          }
          if (successText) toast(successText, "success");
          return true;
        } catch (e) {
          toast(`${translateNow("rules.saveError")}: ${errorText(e)}`, "error");
          return false;
        } finally {
          pending.current -= 1;
          if (pending.current === 0 && mounted.current) setSaving(false);
        }
      });
      queue.current = job;
      return job;
    },
    [toast],
  );

  const resetForm = () => {
    setValue("");
    setEditing(null);
    setFormError(null);
  };
  const focusValue = () => requestAnimationFrame(() => valueRef.current?.focus());

  if (routing === null) {
    return (
      <div className="page page--narrow rules-page">
        <div className="page__head">
          <h1 className="page__title">{t("nav.rules")}</h1>
        </div>
        {loadError !== null ? (
          <ErrorState title={t("rules.readError")} message={loadError} onRetry={() => void load()} />
        ) : (
          <Skeleton rows={7} label={t("rules.loading")} />
        )}
      </div>
    );
  }

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const checked = validateRuleValue(kind, value, platform);
    if (!checked.ok) {
      setFormError(t(checked.key));
      valueRef.current?.focus();
      return;
    }
    const candidate = { kind, value: checked.value };
    if (routing.rules.some((r) => r.id !== editing && sameRule(r, candidate))) {
      setFormError(t("rules.err.dup"));
      valueRef.current?.focus();
      return;
    }
    let rules: RoutingRule[];
    if (editing !== null) {
      rules = routing.rules.map((r) => (r.id === editing ? { ...r, kind, value: checked.value, action } : r));
    } else {
      if (routing.rules.length >= MAX_RULES) {
        setFormError(t("rules.err.tooMany", { max: MAX_RULES }));
        return;
      }
      rules = [...routing.rules, { id: newRuleId(), enabled: true, kind, value: checked.value, action }];
    }
    const text = translateNow(editing !== null ? "rules.saved" : "rules.added");
    if (await saveRouting({ ...routing, rules }, text)) resetForm();
  };

  const edit = (rule: RoutingRule) => {
    setEditing(rule.id);
    setKind(rule.kind);
    setValue(rule.value);
    setAction(rule.action);
    setFormError(null);
    focusValue();
  };

  const remove = (rule: RoutingRule) => {
    if (editing === rule.id) resetForm();
    void saveRouting({ ...routing, rules: routing.rules.filter((r) => r.id !== rule.id) }, translateNow("rules.deleted"));
  };

  const addTemplate = (id: string) => {
    const result = applyTemplate(routing, id, newRuleId, platform);
    if (result.added === 0 && result.routing.mode === routing.mode) {
      toast(translateNow("rules.tplNone"), "info");
      return;
    }
    void saveRouting(result.routing, translateNow("rules.tplAdded", { count: result.added }));
  };

  const saveBypass = async () => {
    const parsed = parseBypassText(bypassText);
    if (parsed.bad.length > 0) {
      setBypassError(t("rules.bypassErr", { line: parsed.bad[0].line, value: parsed.bad[0].value }));
      return;
    }
    if (parsed.tooMany) {
      setBypassError(t("rules.bypassTooMany", { max: MAX_BYPASS }));
      return;
    }
    setBypassError(null);
    if (await saveRouting({ ...routing, bypass: parsed.list }, translateNow("rules.bypassSaved")))
      setBypassText(joinBypass(parsed.list));
  };

  const applyNow = async () => {
    setApplying(true);
    try {
      await api.applyRouting();
      if (mounted.current) setNeedsReconnect(false);
      toast(translateNow("rules.applied"), "success");
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      if (mounted.current) setApplying(false);
    }
  };

  const picked = (name: string) => {
    setPickerOpen(false);
    setEditing(null);
    if (kind !== "app") setAction("proxy");
    setKind("app");
    setValue(name);
    setFormError(null);
    focusValue();
  };

  const defaultText = joinBypass(DEFAULT_BYPASS);
  const bypassChanged = joinBypass(routing.bypass) !== cleanLines(bypassText);
  const count = routing.rules.length;

  return (
    <div className="page page--narrow rules-page">
      <div className="page__head">
        <h1 className="page__title">{t("nav.rules")}</h1>
      </div>

      {status && status.state !== "disconnected" && needsReconnect && (
        <div className="banner banner--info rules-pending" role="status">
          <Icon name="info" />
          <div className="banner__body">
            <p className="banner__title">{t("rules.pending")}</p>
            <p>{t("rules.pendingHint")}</p>
          </div>
          <Button
            className="rules-pending__btn"
            variant="primary"
            icon="refresh"
            label={t("rules.applyNow")}
            busy={applying}
            disabled={applying || connBusy}
            onClick={() => void applyNow()}
          />
        </div>
      )}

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
                onChange={() => routing.mode !== mode && void saveRouting({ ...routing, mode }, translateNow("rules.saved"))}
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

      <section className="card rules-card" aria-labelledby="rules-list">
        <div className="card__head">
          <h2 className="card__title" id="rules-list">{t("rules.listTitle")}</h2>
          <span className="muted">{t("rules.count", { count })}</span>
        </div>
        <p className="muted">{t("rules.listHint")}</p>

        <form className="rule-form" noValidate aria-label={t(editing ? "rules.editTitle" : "rules.addTitle")} onSubmit={(e) => void submit(e)}>
          <div className="field">
            <label className="field__label" htmlFor="rule-kind">{t("rules.kind")}</label>
            <select
              id="rule-kind"
              className="input"
              value={kind}
              onChange={(e) => {
                setKind(e.target.value as RuleKind);
                setFormError(null);
              }}
            >
              {RULE_KINDS.map((k) => <option key={k} value={k}>{t(KIND_LABEL[k])}</option>)}
            </select>
          </div>
          <div className="field field--grow">
            <label className="field__label" htmlFor="rule-value">{t("rules.value")}</label>
            <input
              id="rule-value"
              ref={valueRef}
              className="input mono"
              dir="ltr"
              value={value}
              placeholder={valuePlaceholder(kind, platform)}
              autoComplete="off"
              spellCheck={false}
              maxLength={260}
              aria-invalid={formError !== null || undefined}
              aria-describedby={formError !== null ? "rule-err" : "rule-hint"}
              onChange={(e) => {
                setValue(e.target.value);
                setFormError(null);
              }}
            />
          </div>
          <div className="field">
            <label className="field__label" htmlFor="rule-action">{t("rules.action")}</label>
            <select id="rule-action" className="input" value={action} onChange={(e) => setAction(e.target.value as RuleAction)}>
              {RULE_ACTIONS.map((a) => <option key={a} value={a}>{t(ACTION_LABEL[a])}</option>)}
            </select>
          </div>
          <div className="rule-form__btns">
            <Button
              type="submit"
              variant="primary"
              icon={editing ? "check" : "add"}
              label={t(editing ? "common.save" : "rules.add")}
              disabled={saving}
            />
            {editing && <Button icon="close" label={t("common.cancel")} onClick={resetForm} />}
          </div>
          <p className="rule-form__hint field__hint" id="rule-hint">{t(hintKey(kind, platform))}</p>
          {formError !== null && (
            <p className="form-alert" role="alert" id="rule-err">
              <Icon name="error" />
              {formError}
            </p>
          )}
        </form>

        <div className="rule-tools">
          <Button
            small
            icon={android ? "mobile" : "desktop_windows"}
            label={t(android ? "rules.pickInstalled" : "rules.pickApp")}
            onClick={() => setPickerOpen(true)}
          />
          <span className="rule-tools__label">{t("rules.templates")}</span>
          {RULE_TEMPLATES.map((tpl) => (
            <Button key={tpl.id} small variant="ghost" icon="add" label={t(tpl.label)} disabled={saving} onClick={() => addTemplate(tpl.id)} />
          ))}
        </div>

        {count === 0 ? (
          <EmptyState icon={<Icon name="alt_route" size={32} />} title={t("rules.empty")} text={t("rules.emptyHint")} />
        ) : (
          <ol className="rule-list" aria-labelledby="rules-list">
            {routing.rules.map((rule, i) => (
              <li key={rule.id} className={`rule${rule.enabled ? "" : " is-off"}${editing === rule.id ? " is-editing" : ""}`}>
                <label className="switch">
                  <input
                    type="checkbox"
                    role="switch"
                    checked={rule.enabled}
                    disabled={saving}
                    aria-label={t("rules.enable", { value: rule.value })}
                    onChange={() =>
                      void saveRouting({
                        ...routing,
                        rules: routing.rules.map((r) => (r.id === rule.id ? { ...r, enabled: !r.enabled } : r)),
                      })
                    }
                  />
                  <span className="switch__track"><span className="switch__thumb" /></span>
                </label>
                <span className="rule__kind" title={t(KIND_LABEL[rule.kind])}>
                  <Icon name={rule.kind === "app" ? (android ? "mobile" : "desktop_windows") : rule.kind === "domain" ? "language" : "lan"} />
                  {t(KIND_LABEL[rule.kind])}
                </span>
                <span className="rule__value mono" dir="ltr">{rule.value}</span>
                <span className={`act act--${rule.action}`}>
                  <Icon name={ACTION_ICON[rule.action]} />
                  {t(ACTION_LABEL[rule.action])}
                </span>
                {!rule.enabled && <span className="tag">{t("rules.off")}</span>}
                <span className="rule__btns">
                  <Button small variant="ghost" icon="arrow_upward" aria-label={`${t("rules.moveUp")}: ${rule.value}`} title={t("rules.moveUp")}
                    disabled={saving || i === 0} onClick={() => void saveRouting({ ...routing, rules: [...moveRule(routing.rules, i, -1)] })} />
                  <Button small variant="ghost" icon="arrow_downward" aria-label={`${t("rules.moveDown")}: ${rule.value}`} title={t("rules.moveDown")}
                    disabled={saving || i === count - 1} onClick={() => void saveRouting({ ...routing, rules: [...moveRule(routing.rules, i, 1)] })} />
                  <Button small variant="ghost" icon="edit" aria-label={`${t("rules.edit")}: ${rule.value}`} title={t("rules.edit")}
                    disabled={saving} onClick={() => edit(rule)} />
                  <Button small variant="danger" icon="delete" aria-label={`${t("rules.delete")}: ${rule.value}`} title={t("rules.delete")}
                    disabled={saving} onClick={() => remove(rule)} />
                </span>
              </li>
            ))}
          </ol>
        )}
      </section>

      <section className="card rules-card" aria-labelledby="rules-bypass">
        <div className="card__head">
          <h2 className="card__title" id="rules-bypass">{t("rules.bypassTitle")}</h2>
        </div>
        <div className="field">
          <label className="field__label" htmlFor="rules-bypass-text">{t("rules.bypassLabel")}</label>
          <textarea
            id="rules-bypass-text"
            className="input mono rules-bypass"
            dir="ltr"
            rows={8}
            spellCheck={false}
            autoComplete="off"
            value={bypassText}
            aria-invalid={bypassError !== null || undefined}
            aria-describedby="rules-bypass-hint"
            onChange={(e) => {
              setBypassText(e.target.value);
              setBypassError(null);
            }}
          />
          <p className="field__hint" id="rules-bypass-hint">{t("rules.bypassHint")}</p>
          {bypassError !== null && (
            <p className="form-alert" role="alert">
              <Icon name="error" />
              {bypassError}
            </p>
          )}
        </div>
        <div className="set-actions">
          <Button variant="primary" icon="check" label={t("rules.bypassSave")} disabled={saving || !bypassChanged} onClick={() => void saveBypass()} />
          <Button
            icon="refresh"
            label={t("rules.bypassReset")}
            disabled={saving || bypassText === defaultText}
            onClick={() => {
              setBypassText(defaultText);
              setBypassError(null);
            }}
          />
        </div>
      </section>

      <AppPicker open={pickerOpen} android={android} onPick={picked} onClose={() => setPickerOpen(false)} />
    </div>
  );
}
