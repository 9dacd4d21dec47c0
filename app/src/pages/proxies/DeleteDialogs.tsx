// Confirmations before proxies are deleted: the chosen ones, and every dead one.
import { useId, useMemo } from "react";
import { ActionAlert, type Failure } from "../../components/ActionAlert";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { ProgressLine } from "../../components/ProgressLine";
import { formatNumber } from "../../format/format";
import { useTranslate } from "../../i18n/react";
import { useLast } from "./useLast";
import type { DeleteProgress } from "./useListOperations";

const NAMES_SHOWN = 5;
const NONE: number[] = [];

export function DeleteDialog(props: {
  targets: number[] | null;
  busy: boolean;
  progress: DeleteProgress | null;
  failure: Failure | null;
  /** The names of the first `shown` targets that are loaded, and how many are. */
  namesOf: (ids: readonly number[], shown: number) => { names: string[]; count: number };
  onClose: () => void;
  onConfirm: () => void;
}) {
  const t = useTranslate();
  const targets = useLast(props.targets) ?? NONE;
  const count = formatNumber(targets.length);
  const { namesOf } = props;
  const { names, count: named } = useMemo(() => namesOf(targets, NAMES_SHOWN), [namesOf, targets]);
  const body = useId();
  return (
    <Dialog
      open={props.targets !== null}
      alert
      busy={props.busy}
      describedBy={body}
      title={t("proxies.deleteTitle", { count })}
      onClose={props.onClose}
      footer={<DeleteFooter count={count} busy={props.busy} onClose={props.onClose} onConfirm={props.onConfirm} />}
    >
      <p id={body}>{t("proxies.deleteBody", { count })}</p>
      {names.length > 0 && (
        <ul className="name-list">
          {names.map((name, i) => (
            <li key={i}>{name}</li>
          ))}
          {named > NAMES_SHOWN && (
            <li className="muted">{t("proxies.deleteMore", { count: formatNumber(named - NAMES_SHOWN) })}</li>
          )}
        </ul>
      )}
      {props.busy && <Progress progress={props.progress} />}
      <ActionAlert failure={props.failure} title={t("proxies.deleteFailed")} />
    </Dialog>
  );
}

/** How far a delete has come, once the back end tells it (a long one only): its rows, then the saving of the change. */
function Progress({ progress }: { progress: DeleteProgress | null }) {
  return progress && <ProgressLine textKey={progress.phase === "saving" ? "settings.saving" : "proxies.deleting"} progress={progress} />;
}

// Keep, or delete the count shown: the same two buttons for chosen and for dead proxies.
function DeleteFooter(props: { count: string; busy: boolean; onClose: () => void; onConfirm: () => void }) {
  const t = useTranslate();
  return (
    <>
      <Button variant="ghost" label={t("proxies.deleteKeep")} disabled={props.busy} onClick={props.onClose} />
      <Button variant="danger" icon="delete" label={t("proxies.deleteConfirm", { count: props.count })}
        busy={props.busy} disabled={props.busy} onClick={props.onConfirm} />
    </>
  );
}

export function DeadDialog(props: {
  target: { count: number; keepsActive: boolean } | null;
  busy: boolean;
  progress: DeleteProgress | null;
  failure: Failure | null;
  onClose: () => void;
  onConfirm: () => void;
}) {
  const t = useTranslate();
  const target = useLast(props.target) ?? { count: 0, keepsActive: false };
  const count = formatNumber(target.count);
  const body = useId();
  return (
    <Dialog
      open={props.target !== null}
      alert
      busy={props.busy}
      describedBy={`${body}-a${target.keepsActive ? ` ${body}-b` : ""}`}
      title={t("dead.title", { count })}
      onClose={props.onClose}
      footer={<DeleteFooter count={count} busy={props.busy} onClose={props.onClose} onConfirm={props.onConfirm} />}
    >
      <p id={`${body}-a`}>{t("dead.body")}</p>
      {target.keepsActive && <p id={`${body}-b`} className="muted">{t("dead.keepInUse")}</p>}
      {props.busy && <Progress progress={props.progress} />}
      <ActionAlert failure={props.failure} title={t("proxies.deleteFailed")} />
    </Dialog>
  );
}

