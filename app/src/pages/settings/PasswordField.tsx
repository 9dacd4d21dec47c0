// A labelled password input with an optional hint, and the card's error line.
import { useId } from "react";
import { Icon } from "../../components/Icon";

export function PasswordField({ label, value, onChange, autoComplete, invalid, disabled, hint }: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  autoComplete: string;
  invalid?: boolean;
  disabled?: boolean;
  hint?: string;
}) {
  const id = useId();
  return (
    <div className="field">
      <label className="field__label" htmlFor={id}>{label}</label>
      <input
        id={id}
        className="input"
        type="password"
        spellCheck={false}
        autoComplete={autoComplete}
        value={value}
        disabled={disabled}
        aria-invalid={invalid || undefined}
        aria-describedby={hint ? `${id}-hint` : undefined}
        onChange={(e) => onChange(e.target.value)}
      />
      {hint && <p className="field__hint" id={`${id}-hint`}>{hint}</p>}
    </div>
  );
}

export function FormAlert({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p className="form-alert" role="alert">
      <Icon name="error" />
      {text}
    </p>
  );
}
