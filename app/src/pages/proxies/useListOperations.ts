// The list's own operations on stored proxies: copy the chosen ones as links, delete the chosen ones, and delete
// the dead ones (counted first, the proxy in use kept). Each holds its button busy while its call runs.
import { useCallback, useState, type Dispatch, type SetStateAction } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import { useFailure } from "../../components/ActionAlert";
import { listProxies, wholeList } from "../../bridge/heldList";
import type { ProxyRows } from "../../bridge/proxyRows";
import { formatNumber } from "../../format/format";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { useLive } from "../../state/useLive";
import { useProgress, type Progress } from "../../state/useProgress";
import { deadCount, goneAmong, selectedInRows } from "./listState";
import { NO_SELECTION, ascending, withoutIds, type Selection } from "./selection";

/** How far a long delete has come, as the back end tells it. */
export type DeleteProgress = Progress;

export interface DeadTarget {
  count: number;
  keepsActive: boolean;
}

export function useListOperations({ rows, selection, setSelection, inUseId, reloadAll }: {
  rows: ProxyRows;
  selection: Selection;
  setSelection: Dispatch<SetStateAction<Selection>>;
  inUseId: number | null;
  reloadAll: () => void;
}) {
  const t = useTranslate();
  const live = useLive();
  const { toast } = useApp();
  const [copying, setCopying] = useState(false);
  const [deleteTargets, setDeleteTargets] = useState<number[] | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [dead, setDead] = useState<DeadTarget | null>(null);
  const [deadBusy, setDeadBusy] = useState(false);
  // The progress the back end tells while it deletes, shown until the call answers.
  const { progress: deleteProgress, withProgress } = useProgress("delete-progress");
  // A confirmed delete that failed: shown and heard in its dialog, which stays open for another try.
  const { failure: deleteFailure, fail, clear } = useFailure();

  /** Runs a call with its busy flag; an answer becomes a toast, whatever page is shown by then; a failure a toast
   * too, unless failed tells it where its action was started. */
  const busyWhile = async <T,>(setBusy: (b: boolean) => void, call: Promise<T>, done: (answer: T) => void,
    failed = (text: string) => toast(text, "error")) => {
    setBusy(true);
    const ok = await live(call.then(
      (answer) => {
        done(answer);
        return true;
      },
      (e: unknown) => {
        failed(errorText(e));
        return false;
      },
    ));
    setBusy(false);
    return ok;
  };

  const copySelected = () => {
    const ids = selectedInRows(rows, selection);
    if (ids.length === 0) return;
    void busyWhile(setCopying, api.copyProxies(ids), (count) => toast(t("proxies.copied", { count: formatNumber(count) })));
  };

  /** Deletes ids and answers how many of them the store no longer holds: a row another program deleted before the
   * page caught up is gone too, and the page that showed it is told so rather than "0 deleted". */
  const deleteGone = async (ids: readonly number[]) => {
    const count = await api.deleteProxies([...ids]);
    const now = await wholeList().catch(() => null);
    return now ? Math.max(count, goneAmong(now, ids)) : count;
  };

  const confirmDelete = async () => {
    if (!deleteTargets) return;
    const gone = ascending(deleteTargets);
    clear();
    const deleted = await withProgress(() =>
      busyWhile(setDeleting, deleteGone(deleteTargets), (count) => toast(t("proxies.deleted", { count: formatNumber(count) })), fail),
    );
    if (!deleted) return;
    setSelection((s) => withoutIds(s, gone));
    setDeleteTargets(null);
    reloadAll();
  };

  const askDead = () => {
    clear();
    void busyWhile(setDeadBusy, listProxies({ alive: false }), (answer) => {
      const found = deadCount(answer, inUseId);
      if (found.count === 0) toast(t(found.keepsActive ? "dead.keepInUse" : "dead.none"), "info");
      else setDead(found);
    });
  };
  // Stable: the table's rows are drawn again only when what they show changes.
  const askDelete = useCallback((ids: number[] | null) => {
    clear();
    setDeleteTargets(ids);
  }, [clear]);

  const confirmDead = async () => {
    clear();
    const deleted = await withProgress(() => {
      const answer = api.deleteDeadProxies() as Promise<{ deleted: number }>;
      return busyWhile(setDeadBusy, answer, (a) => toast(t("proxies.deleted", { count: formatNumber(a.deleted) })), fail);
    });
    if (!deleted) return;
    setDead(null);
    setSelection(NO_SELECTION);
    reloadAll();
  };

  return {
    copying, copySelected, deleteTargets, setDeleteTargets: askDelete, deleting, deleteProgress, deleteFailure, confirmDelete, dead,
    closeDead: () => setDead(null), deadBusy, askDead, confirmDead,
  };
}
