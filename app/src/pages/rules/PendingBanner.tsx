// Shown while a connection runs with other rules than the stored ones: "Apply now" reconnects with them.
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";

export function PendingBanner({ needsReconnect, applying, onApply }: {
  needsReconnect: boolean;
  applying: boolean;
  onApply: () => void;
}) {
  const t = useTranslate();
  const { status, connBusy } = useApp();
  if (!status || status.state === "disconnected" || !needsReconnect) return null;
  return (
    <div className="banner banner--info rules-pending" role="status">
      <Icon name="info" />
      <div className="banner__body">
        <p className="banner__title">{t("rules.pending")}</p>
        <p>{t("rules.pendingHint")}</p>
      </div>
      <Button
        className="rules-pending__btn"
        variant="primary"
        icon="refresh"
        label={t("rules.applyNow")}
        busy={applying}
        disabled={applying || connBusy}
        onClick={onApply}
      />
    </div>
  );
}
