// Building blocks of the Settings cards: a row with its text column and control, a switch and a segmented choice.
import type { ReactNode } from "react";
import { useTranslate } from "../../i18n/react";
import { useFocusKeeping } from "../../components/useFocusKeeping";

export function SettingRow({ title, hint, extra, htmlFor, children }: {
  title: string;
  hint?: string;
  extra?: ReactNode;
  htmlFor?: string;
  children?: ReactNode;
}) {
  return (
    <div className="set-row">
      <div className="set-row__text">
        {htmlFor ? (
          <label className="set-row__title" id={`${htmlFor}-label`} htmlFor={htmlFor}>{title}</label>
        ) : (
          <p className="set-row__title">{title}</p>
        )}
        {hint && <p className="set-row__hint">{hint}</p>}
        {extra}
      </div>
      <div className="set-row__control">{children}</div>
    </div>
  );
}

export function Switch({ id, checked, disabled, onChange }: {
  id: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (next: boolean) => void;
}) {
  const t = useTranslate();
  const kept = useFocusKeeping<HTMLInputElement>(disabled ?? false);
  return (
    <label className="switch">
      <input id={id} type="checkbox" role="switch" checked={checked} {...kept} onChange={() => disabled || onChange(!checked)} />
      <span className="switch__track"><span className="switch__thumb" /></span>
      <span aria-hidden="true">{t(checked ? "common.on" : "common.off")}</span>
    </label>
  );
}

export function Segmented<T extends string>({ name, label, value, items, disabled, onChange }: {
  name: string;
  label: string;
  value: T;
  items: readonly (readonly [T, string])[];
  disabled?: boolean;
  onChange: (next: T) => void;
}) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {items.map(([v, text]) => (
        <SegmentItem key={v} name={name} value={v} text={text} checked={value === v} disabled={disabled ?? false} onChange={onChange} />
      ))}
    </div>
  );
}

function SegmentItem<T extends string>({ name, value, text, checked, disabled, onChange }: {
  name: string;
  value: T;
  text: string;
  checked: boolean;
  disabled: boolean;
  onChange: (next: T) => void;
}) {
  const kept = useFocusKeeping<HTMLInputElement>(disabled);
  return (
    <label className="segmented__item">
      <input type="radio" name={name} value={value} checked={checked} {...kept} onChange={() => disabled || onChange(value)} />
      <span>{text}</span>
    </label>
  );
}
