// The count of the filtered list and the selection, then either the running check's progress or the six list
// operations.
import { MAX_CHOSEN } from "../../bridge/proxyTypes";
import { Button } from "../../components/Button";
import { formatNumber } from "../../format/format";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { CHOSEN_CAP_ID, ChosenCap } from "./ChosenCap";
import { countLine } from "./useCountSaid";

export function ActionsBar({ count, selected, active, copying, deadBusy, deadOpen, onCheckSelected, onCheckAll, onEdit, onCopy, onDelete, onDeleteDead }: {
  count: number;
  selected: number;
  active: boolean;
  copying: boolean;
  deadBusy: boolean;
  deadOpen: boolean;
  onCheckSelected: () => void;
  onCheckAll: () => void;
  onEdit: () => void;
  onCopy: () => void;
  onDelete: () => void;
  onDeleteDead: () => void;
}) {
  const t = useTranslate();
  const { check, cancelCheck } = useApp();
  const none = selected === 0;
  // Edit and copy take at most MAX_CHOSEN ids: past it they say so before anything is typed or sent.
  const capped = selected > MAX_CHOSEN;
  // Said by the announcer when the user changes it (useCountSaid): a change of its text in place is not heard.
  const line = countLine(t, count, selected);
  return (
    <div className="actions-bar">
      <p className="actions-bar__count">{line}</p>
      {check ? (
        <div className="progress" role="status">
          <span className="spinner spinner--sm" aria-hidden="true" />
          <span className="progress__text">
            {t("proxies.checking", { done: formatNumber(check.done), total: formatNumber(check.total) })}
          </span>
          <progress className="progress__bar" max={check.total} value={check.done} aria-label={t("proxies.progress")} />
          <Button collapse="toolbar" icon="stop_circle" label={t("proxies.cancelCheck")} onClick={() => void cancelCheck()} />
        </div>
      ) : (
        <div className="actions-bar__btns">
          <Button collapse="toolbar" icon="checklist" label={t("proxies.checkSelected")} disabled={none} onClick={onCheckSelected} />
          <Button collapse="toolbar" icon="done_all" disabled={count === 0}
            label={active ? t("proxies.checkShown", { count: formatNumber(count) }) : t("proxies.checkAll")} onClick={onCheckAll} />
          <Button collapse="toolbar" icon="edit_note" label={t("proxies.editSelected")} disabled={none || capped}
            disabledBy={capped ? CHOSEN_CAP_ID : undefined} onClick={onEdit} />
          <Button collapse="toolbar" icon="content_copy" label={t("proxies.copySelected")} busy={copying}
            disabled={none || copying || capped} disabledBy={capped ? CHOSEN_CAP_ID : undefined} onClick={onCopy} />
          <Button collapse="toolbar" variant="danger" icon="delete" label={t("proxies.deleteSelected")} disabled={none}
            onClick={onDelete} />
          <Button collapse="toolbar" icon="delete" label={t("dead.delete")} busy={deadBusy && !deadOpen} disabled={deadBusy}
            onClick={onDeleteDead} />
          {capped && <ChosenCap />}
        </div>
      )}
    </div>
  );
}
