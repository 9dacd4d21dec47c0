// The bar above every page: a version is available, or the app has just been updated.
import { Button } from "../components/Button";
import { Icon } from "../components/Icon";
import { useLeaveTransition } from "../components/motion";
import { navigate } from "../frame/routes";
import { useTranslate } from "../i18n/react";
import { useApp } from "../state/AppContext";
import { useUpdate } from "../state/UpdateContext";

export function UpdateBar() {
  const t = useTranslate();
  const { appVersion, updateNotice, dismissUpdate } = useApp();
  const update = useUpdate();
  const kind = update.bannerAvailable ? "available" : updateNotice ? "updated" : null;
  const { shown, leaving } = useLeaveTransition(kind);
  if (shown === null) return null;
  const latest = update.known?.latest ?? "";
  return (
    <div className={`update-bar${leaving ? " is-leaving" : ""}`} role="status">
      <Icon name={shown === "available" ? "system_update_alt" : "campaign"} />
      <span className="update-bar__text">
        {shown === "available" ? t("update.available", { version: latest }) : t("update.updated", { version: appVersion ?? "" })}
      </span>
      <span className="update-bar__btns">
        {shown === "available" ? (
          <Button small variant="primary" label={t("update.openDialog")} onClick={update.openDialog} />
        ) : (
          <Button
            small
            variant="primary"
            label={t("update.view")}
            onClick={() => {
              dismissUpdate();
              navigate("about", "co-gi-moi");
            }}
          />
        )}
        <Button
          small
          variant="ghost"
          icon="close"
          aria-label={t("update.dismiss")}
          title={t("update.dismiss")}
          onClick={shown === "available" ? update.dismissAvailable : dismissUpdate}
        />
      </span>
    </div>
  );
}
