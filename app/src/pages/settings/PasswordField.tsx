// A labelled password input with an optional hint.
import { useId } from "react";
import { useFocusKeeping } from "../../components/useFocusKeeping";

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
  // Disabled while its form is sent: the field Return was pressed in keeps focus, read-only (see useFocusKeeping).
  const kept = useFocusKeeping<HTMLInputElement>(disabled ?? false);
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
        readOnly={disabled}
        {...kept}
        aria-invalid={invalid || undefined}
        aria-describedby={hint ? `${id}-hint` : undefined}
        onChange={(e) => onChange(e.target.value)}
      />
      {hint && <p className="field__hint" id={`${id}-hint`}>{hint}</p>}
    </div>
  );
}
