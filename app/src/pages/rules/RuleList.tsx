// The rules in the order they are checked, each with its switch, kind, value, action and the buttons that move,
// edit and delete it.
import type { RoutingRule } from "../../bridge/types";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { useTranslate } from "../../i18n/react";
import { ACTION_ICON, ACTION_LABEL, KIND_LABEL, kindIcon } from "./ruleLabels";

export function RuleList({ rules, editing, saving, android, onFlip, onMove, onEdit, onRemove }: {
  rules: readonly RoutingRule[];
  editing: string | null;
  saving: boolean;
  android: boolean;
  onFlip: (rule: RoutingRule) => void;
  onMove: (index: number, step: -1 | 1) => void;
  onEdit: (rule: RoutingRule) => void;
  onRemove: (rule: RoutingRule) => void;
}) {
  const t = useTranslate();
  return (
    <ol className="rule-list" aria-labelledby="rules-list">
      {rules.map((rule, i) => (
        <li key={rule.id} className={`rule${rule.enabled ? "" : " is-off"}${editing === rule.id ? " is-editing" : ""}`}>
          <label className="switch">
            <input
              type="checkbox"
              role="switch"
              checked={rule.enabled}
              disabled={saving}
              aria-label={t("rules.enable", { value: rule.value })}
              onChange={() => onFlip(rule)}
            />
            <span className="switch__track"><span className="switch__thumb" /></span>
          </label>
          <span className="rule__kind" title={t(KIND_LABEL[rule.kind])}>
            <Icon name={kindIcon(rule.kind, android)} />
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
              disabled={saving || i === 0} onClick={() => onMove(i, -1)} />
            <Button small variant="ghost" icon="arrow_downward" aria-label={`${t("rules.moveDown")}: ${rule.value}`} title={t("rules.moveDown")}
              disabled={saving || i === rules.length - 1} onClick={() => onMove(i, 1)} />
            <Button small variant="ghost" icon="edit" aria-label={`${t("rules.edit")}: ${rule.value}`} title={t("rules.edit")}
              disabled={saving} onClick={() => onEdit(rule)} />
            <Button small variant="danger" icon="delete" aria-label={`${t("rules.delete")}: ${rule.value}`} title={t("rules.delete")}
              disabled={saving} onClick={() => onRemove(rule)} />
          </span>
        </li>
      ))}
    </ol>
  );
}
