// The rule card: the add/edit form, the app picker and the quick templates, and the ordered rule list.
import { useRef, useState } from "react";
import { inHost } from "../../bridge/bridge";
import type { Routing, RoutingRule } from "../../bridge/types";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { EmptyState } from "../../components/states";
import { useTranslate } from "../../i18n/react";
import { translateNow } from "../../i18n/runtime";
import { useApp } from "../../state/AppContext";
import { AppPicker } from "./AppPicker";
import { RuleForm, type RuleDraft } from "./RuleForm";
import { RuleList } from "./RuleList";
import { MAX_RULES, RULE_TEMPLATES, applyTemplate, moveRule, newRuleId, sameRule, validateRuleValue, type RulePlatform } from "./validators";

const START: RuleDraft = { kind: "domain", value: "", action: "direct" };

export function RuleCard({ routing, saving, save, android }: {
  routing: Routing;
  saving: boolean;
  save: (next: Routing, successText?: string) => Promise<boolean>;
  android: boolean;
}) {
  const t = useTranslate();
  const { toast } = useApp();
  const platform: RulePlatform = android ? "android" : "desktop";
  const [draft, setDraft] = useState(START);
  const [editing, setEditing] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(
    () => !inHost && new URLSearchParams(window.location.search).get("dialog") === "apps",
  );
  const valueRef = useRef<HTMLInputElement>(null);
  const focusValue = () => requestAnimationFrame(() => valueRef.current?.focus());
  const count = routing.rules.length;

  const change = (next: Partial<RuleDraft>) => {
    setDraft((d) => ({ ...d, ...next }));
    if (next.kind !== undefined || next.value !== undefined) setError(null);
  };
  const reset = () => {
    setDraft((d) => ({ ...d, value: "" }));
    setEditing(null);
    setError(null);
  };
  const refuse = (text: string) => {
    setError(text);
    valueRef.current?.focus();
  };

  const submit = async () => {
    const checked = validateRuleValue(draft.kind, draft.value, platform);
    if (!checked.ok) return refuse(t(checked.key));
    const rule = { kind: draft.kind, value: checked.value, action: draft.action };
    if (routing.rules.some((r) => r.id !== editing && sameRule(r, rule))) return refuse(t("rules.err.dup"));
    let rules: RoutingRule[];
    if (editing !== null) {
      rules = routing.rules.map((r) => (r.id === editing ? { ...r, ...rule } : r));
    } else {
      if (count >= MAX_RULES) return setError(t("rules.err.tooMany", { max: MAX_RULES }));
      rules = [...routing.rules, { id: newRuleId(), enabled: true, ...rule }];
    }
    const text = translateNow(editing !== null ? "rules.saved" : "rules.added");
    if (await save({ ...routing, rules }, text)) reset();
  };

  const edit = (rule: RoutingRule) => {
    setEditing(rule.id);
    setDraft({ kind: rule.kind, value: rule.value, action: rule.action });
    setError(null);
    focusValue();
  };

  const remove = (rule: RoutingRule) => {
    if (editing === rule.id) reset();
    void save({ ...routing, rules: routing.rules.filter((r) => r.id !== rule.id) }, translateNow("rules.deleted"));
  };

  const flip = (rule: RoutingRule) =>
    void save({ ...routing, rules: routing.rules.map((r) => (r.id === rule.id ? { ...r, enabled: !r.enabled } : r)) });
  const move = (index: number, step: -1 | 1) => void save({ ...routing, rules: [...moveRule(routing.rules, index, step)] });

  const addTemplate = (id: string) => {
    const result = applyTemplate(routing, id, newRuleId, platform);
    if (result.added === 0 && result.routing.mode === routing.mode) {
      toast(translateNow("rules.tplNone"), "info");
      return;
    }
    void save(result.routing, translateNow("rules.tplAdded", { count: result.added }));
  };

  const picked = (name: string) => {
    setPickerOpen(false);
    setEditing(null);
    setDraft((d) => ({ kind: "app", value: name, action: d.kind === "app" ? d.action : "proxy" }));
    setError(null);
    focusValue();
  };

  return (
    <section className="card rules-card" aria-labelledby="rules-list">
      <div className="card__head">
        <h2 className="card__title" id="rules-list">{t("rules.listTitle")}</h2>
        <span className="muted">{t("rules.count", { count })}</span>
      </div>
      <p className="muted">{t("rules.listHint")}</p>

      <RuleForm
        draft={draft}
        editing={editing !== null}
        error={error}
        saving={saving}
        platform={platform}
        valueRef={valueRef}
        onChange={change}
        onSubmit={() => void submit()}
        onCancel={reset}
      />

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
        <RuleList
          rules={routing.rules}
          editing={editing}
          saving={saving}
          android={android}
          onFlip={flip}
          onMove={move}
          onEdit={edit}
          onRemove={remove}
        />
      )}

      <AppPicker open={pickerOpen} android={android} onPick={picked} onClose={() => setPickerOpen(false)} />
    </section>
  );
}
