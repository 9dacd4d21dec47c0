import type { ButtonHTMLAttributes, ReactNode } from "react";
import { Icon, type IconName } from "./Icon";
import { useFocusKeeping } from "./useFocusKeeping";

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "title"> {
  icon?: IconName;
  label?: ReactNode;
  variant?: "primary" | "secondary" | "danger" | "ghost";
  small?: boolean;
  wide?: boolean;
  collapse?: "toolbar" | "table";
  busy?: boolean;
  title?: string;
  /** The id of a shown text that says why the button is disabled: the button then stays in the tab order, marked
   * disabled for assistive technology and described by that text, so the reason is reached and heard. */
  disabledBy?: string;
}

export function Button({
  icon, label, variant = "secondary", small, wide, collapse, busy, className, type = "button", title, disabled = false,
  disabledBy, onClick, onFocus, onBlur, ...rest
}: ButtonProps) {
  const reasoned = disabled && disabledBy !== undefined;
  const kept = useFocusKeeping<HTMLButtonElement>(disabled && !reasoned, { onFocus, onBlur });
  const classes = [
    "btn",
    `btn--${variant}`,
    small ? "btn--small" : "",
    wide ? "btn--wide" : "",
    collapse ? `btn--collapse-${collapse}` : "",
    className ?? "",
  ].filter(Boolean).join(" ");
  const shownTitle = title ?? (collapse && typeof label === "string" ? label : undefined);
  return (
    <button type={type} className={classes} title={shownTitle} aria-busy={busy || undefined} {...rest} {...kept}
      aria-disabled={disabled || undefined} aria-describedby={reasoned ? disabledBy : rest["aria-describedby"]}
      onClick={(e) => (disabled ? e.preventDefault() : onClick?.(e))}>
      {busy ? <span className="spinner spinner--sm" aria-hidden="true" /> : icon ? <Icon name={icon} /> : null}
      {label !== undefined && <span className="btn__label">{label}</span>}
    </button>
  );
}
