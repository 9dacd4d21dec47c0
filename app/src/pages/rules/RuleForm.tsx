// The form that adds a rule or edits the one chosen: kind, value and action, the kind's hint and the refusal.
import type { FormEvent, RefObject } from "react";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { useTranslate } from "../../i18n/react";
import { ACTION_LABEL, KIND_LABEL } from "./ruleLabels";
import { RULE_ACTIONS, RULE_KINDS, hintKey, valuePlaceholder, type RuleAction, type RuleKind, type RulePlatform } from "./validators";

export interface RuleDraft {
  kind: RuleKind;
  value: string;
  action: RuleAction;
}

export function RuleForm({ draft, editing, error, saving, platform, valueRef, onChange, onSubmit, onCancel }: {
  draft: RuleDraft;
  editing: boolean;
  error: string | null;
  saving: boolean;
  platform: RulePlatform;
  valueRef: RefObject<HTMLInputElement | null>;
  /** A change of kind or value also clears the refusal; a change of action does not. */
  onChange: (change: Partial<RuleDraft>) => void;
  onSubmit: () => void;
  onCancel: () => void;
}) {
  const t = useTranslate();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit();
  };
  return (
    <form className="rule-form" noValidate aria-label={t(editing ? "rules.editTitle" : "rules.addTitle")} onSubmit={submit}>
      <div className="field">
        <label className="field__label" htmlFor="rule-kind">{t("rules.kind")}</label>
        <select id="rule-kind" className="input" value={draft.kind} onChange={(e) => onChange({ kind: e.target.value as RuleKind })}>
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
          value={draft.value}
          placeholder={valuePlaceholder(draft.kind, platform)}
          autoComplete="off"
          spellCheck={false}
          maxLength={260}
          aria-invalid={error !== null || undefined}
          aria-describedby={error !== null ? "rule-err" : "rule-hint"}
          onChange={(e) => onChange({ value: e.target.value })}
        />
      </div>
      <div className="field">
        <label className="field__label" htmlFor="rule-action">{t("rules.action")}</label>
        <select id="rule-action" className="input" value={draft.action} onChange={(e) => onChange({ action: e.target.value as RuleAction })}>
          {RULE_ACTIONS.map((a) => <option key={a} value={a}>{t(ACTION_LABEL[a])}</option>)}
        </select>
      </div>
      <div className="rule-form__btns">
        <Button type="submit" variant="primary" icon={editing ? "check" : "add"} label={t(editing ? "common.save" : "rules.add")} disabled={saving} />
        {editing && <Button icon="close" label={t("common.cancel")} onClick={onCancel} />}
      </div>
      <p className="rule-form__hint field__hint" id="rule-hint">{t(hintKey(draft.kind, platform))}</p>
      {error !== null && (
        <p className="form-alert" role="alert" id="rule-err">
          <Icon name="error" />
          {error}
        </p>
      )}
    </form>
  );
}
