// Building blocks of the Settings cards: a row with its text column and control, a switch and a segmented choice.
import type { ReactNode } from "react";
import { useTranslate } from "../../i18n/react";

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
          <label className="set-row__title" htmlFor={htmlFor}>{title}</label>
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
  return (
    <label className="switch">
      <input id={id} type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={() => onChange(!checked)} />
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
        <label key={v} className="segmented__item">
          <input type="radio" name={name} value={v} checked={value === v} disabled={disabled} onChange={() => onChange(v)} />
          <span>{text}</span>
        </label>
      ))}
    </div>
  );
}
