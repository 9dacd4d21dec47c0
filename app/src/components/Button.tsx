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
}

export function Button({
  icon, label, variant = "secondary", small, wide, collapse, busy, className, type = "button", title, disabled = false,
  onClick, onFocus, onBlur, ...rest
}: ButtonProps) {
  const kept = useFocusKeeping<HTMLButtonElement>(disabled, { onFocus, onBlur });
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
      onClick={(e) => (disabled ? e.preventDefault() : onClick?.(e))}>
      {busy ? <span className="spinner spinner--sm" aria-hidden="true" /> : icon ? <Icon name={icon} /> : null}
      {label !== undefined && <span className="btn__label">{label}</span>}
    </button>
  );
}
