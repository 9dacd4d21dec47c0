// Loading, error and empty states shared by every page.
import type { ReactNode } from "react";
import { useTranslate } from "../i18n/react";
import { Button } from "./Button";
import { Icon } from "./Icon";

/** quiet: shown only, where what it waits for is said otherwise. */
export function Spinner({ label, quiet }: { label?: string; quiet?: boolean }) {
  const t = useTranslate();
  return (
    <div className="spinner-wrap" role={quiet ? undefined : "status"}>
      <span className="spinner" aria-hidden="true" />
      {label ? <span>{label}</span> : <span className="sr-only">{t("common.loading")}</span>}
    </div>
  );
}

/** Width of skeleton bar i: 92 % less (13·i mod 30) %. */
export function skeletonWidth(i: number): number {
  return 92 - ((13 * i) % 30);
}

export function Skeleton({ rows = 6, label }: { rows?: number; label?: string }) {
  const t = useTranslate();
  return (
    <div className="skeleton" role="status" aria-label={label ?? t("common.loading")}>
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className="skeleton__row" style={{ width: `${skeletonWidth(i)}%` }} />
      ))}
    </div>
  );
}

export function ErrorState({ title, message, onRetry }: { title?: string; message: string; onRetry?: () => void }) {
  const t = useTranslate();
  return (
    <div className="state state--error" role="alert">
      <Icon name="error" size={32} />
      <p className="state__title">{title ?? t("common.loadError")}</p>
      <p className="state__text">{message}</p>
      {onRetry && (
        <div className="state__actions">
          <Button variant="primary" icon="refresh" label={t("common.retry")} onClick={onRetry} />
        </div>
      )}
    </div>
  );
}

export function EmptyState({ icon, title, text, action }: { icon: ReactNode; title: string; text?: string; action?: ReactNode }) {
  return (
    <div className="state">
      {icon}
      <p className="state__title">{title}</p>
      {text && <p className="state__text">{text}</p>}
      {action && <div className="state__actions">{action}</div>}
    </div>
  );
}
