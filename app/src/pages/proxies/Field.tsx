// A labelled form field with its required mark, error and hint, shared by the proxy dialogs.
import type { ReactNode } from "react";
import { Icon } from "../../components/Icon";
import { useTranslate } from "../../i18n/react";

export function Field(props: {
  id: string;
  label: string;
  required?: boolean;
  error?: string | null;
  hint?: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  const t = useTranslate();
  return (
    <div className={["field", props.className ?? ""].filter(Boolean).join(" ")}>
      <label className="field__label" htmlFor={props.id}>
        {props.label}
        {props.required && (
          <>
            <span className="req" aria-hidden="true">
              {" *"}
            </span>
            <span className="sr-only"> ({t("pf.required")})</span>
          </>
        )}
      </label>
      {props.children}
      {props.error && (
        <p className="field__error" id={`${props.id}-err`}>
          <Icon name="error" size={16} /> {props.error}
        </p>
      )}
      {props.hint && (
        <p className="field__hint" id={`${props.id}-hint`}>
          {props.hint}
        </p>
      )}
    </div>
  );
}

/** aria attributes of an input whose field may show an error and a hint. */
export function describe(id: string, error: string | null | undefined, hint: boolean) {
  const parts = [error ? `${id}-err` : "", hint ? `${id}-hint` : ""].filter(Boolean);
  return { "aria-invalid": error ? true : undefined, "aria-describedby": parts.join(" ") || undefined };
}
