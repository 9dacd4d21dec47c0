import { Icon } from "../components/Icon";
import { useTranslate } from "../i18n/react";
import { useApp } from "../state/AppContext";

export function Toasts() {
  const { toasts, dismissToast } = useApp();
  const t = useTranslate();
  return (
    <div className="toasts" aria-live="polite" aria-relevant="additions">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          className={`toast toast--${toast.kind}${toast.leaving ? " is-leaving" : ""}`}
          role={toast.kind === "error" ? "alert" : "status"}
        >
          <Icon className="toast__icon" name={toast.kind === "success" ? "check_circle" : toast.kind === "error" ? "error" : "info"} />
          <span className="toast__text">{toast.text}</span>
          <button
            type="button"
            className="icon-btn icon-btn--sm"
            aria-label={t("common.dismissToast")}
            title={t("common.dismissToast")}
            onClick={() => dismissToast(toast.id)}
          >
            <Icon name="close" size={18} />
          </button>
        </div>
      ))}
    </div>
  );
}
