// The proxy list: server-side filters, paging in the page, selection across pages, checks with live progress,
// and the add, edit, bulk-edit, copy and delete operations.
import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState } from "react";
import { inHost } from "../../bridge/bridge";
import { NO_ROWS } from "../../bridge/proxyRows";
import type { BulkEdit, BulkEditReport } from "../../bridge/proxyTypes";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { EmptyState, ErrorState, Skeleton } from "../../components/states";
import { formatNumber } from "../../format/format";
import { effectivePageSize, normalisePageSize, pageSpan, readPageSize, storePageSize, type PageSize } from "../../format/pageSize";
import { navigate } from "../../frame/routes";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { ActionsBar } from "./ActionsBar";
import { BulkEditDialog } from "./BulkEditDialog";
import { bulkFinished, bulkToastKind } from "./bulkRecord";
import { DeadDialog, DeleteDialog } from "./DeleteDialogs";
import { ListToolbar } from "./ListToolbar";
import { keepShown, nameLookup, namesAmong, pageAfterSizeChange, pageChosen, selectedInRows, togglePage } from "./listState";
import { PagerBar } from "./PagerBar";
import { ProxyFormDialog, type FormTarget, type SavedResult } from "./ProxyFormDialog";
import { ProxyTable } from "./ProxyTable";
import { NO_SELECTION, ascending, selectedIds, selectionSize, toggleSelected, withIds, type Selection } from "./selection";
import { countLine, useCountSaid } from "./useCountSaid";
import { useListOperations } from "./useListOperations";
import { useProxyList } from "./useProxyList";

export function ProxyListPage() {
  const t = useTranslate();
  const app = useApp();
  const { toast, check, status, connect } = app;
  const inUseId = status && status.state !== "disconnected" ? status.proxyId : null;

  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState<PageSize>(readPageSize);
  const [formTarget, setFormTarget] = useState<FormTarget | null>(null);
  const [bulkTargets, setBulkTargets] = useState<number[] | null>(null);

  // Development deep link of the simulation: opens a dialog once, after the first rows arrive.
  const deepLinked = useRef(inHost);
  const [deadAsked, setDeadAsked] = useState(false);
  const list = useProxyList((rows) => {
    if (deepLinked.current || rows.length === 0) return;
    deepLinked.current = true;
    const which = new URLSearchParams(window.location.search).get("dialog");
    if (which === "add") setFormTarget({ mode: "add" });
    else if (which === "edit") setFormTarget({ mode: "edit", id: rows.id(0) });
    else if (which === "dead") setDeadAsked(true);
    else if (which === "bulk") {
      const ids = rows.slice(0, 3).map((r) => r.id);
      setSelection(withIds(NO_SELECTION, ascending(ids)));
      setBulkTargets(ids);
    }
  });
  const rows = list.rows ?? NO_ROWS;
  const ops = useListOperations({ rows, selection, setSelection, inUseId, reloadAll: list.reloadAll });
  const { setDeleteTargets } = ops;
  const askDeadNow = useEffectEvent(() => ops.askDead());
  useEffect(() => {
    if (deadAsked) askDeadNow();
  }, [deadAsked]);

  // Any change of the filter empties the selection and goes back to the first page, but the group filter following
  // the rows it showed into their new group keeps both.
  const [filterSeen, setFilterSeen] = useState(list.filter);
  if (filterSeen !== list.filter) {
    const { followed } = list;
    const follows = followed !== null && filterSeen.group === followed.from && list.filter.group === followed.to &&
      filterSeen.search === list.filter.search && filterSeen.alive === list.filter.alive;
    setFilterSeen(list.filter);
    if (!follows) {
      setSelection(NO_SELECTION);
      setPage(1);
    }
  }
  // The selection holds only rows the list shows: a row an edit, a delete or a check took out of the view leaves it.
  const [rowsSeen, setRowsSeen] = useState(rows);
  if (!rowsSeen.sameIds(rows)) {
    setRowsSeen(rows);
    setSelection((s) => keepShown(s, rows));
  }

  const size = effectivePageSize(pageSize, rows.length);
  const shown = pageSpan(rows.length, page, size);
  const chosen = useMemo(() => pageChosen(rows, shown.start, shown.end, selection), [rows, shown.start, shown.end, selection]);
  const lookupName = useMemo(() => nameLookup(rows), [rows]);
  const nameOf = useCallback((id: number) => lookupName(id) ?? `#${id}`, [lookupName]);
  const namesOf = useCallback((ids: readonly number[], count: number) => namesAmong(rows, ids, count), [rows]);

  const changePageSize = (value: string) => {
    const next = normalisePageSize(value);
    setPage(pageAfterSizeChange(shown.start, next, rows.length));
    setPageSize(next);
    storePageSize(next);
  };

  const onSaved = (result: SavedResult) => {
    setFormTarget(null);
    list.reloadAll();
    toast(result.added ? t("proxies.added", { name: result.name }) : t("proxies.saved"));
    if (result.linkError) toast(result.linkError, "error");
    if (!result.added && result.paramsChanged && result.id === inUseId) toast(t("proxies.inUseChanged"), "info");
  };

  const onBulkDone = (report: BulkEditReport, ids: number[], edit: BulkEdit) => {
    if (edit.group && report.changed > 0) list.reloadAfterGroupEdit(edit.group.value);
    else list.reloadAll();
    if (bulkFinished(report)) {
      setBulkTargets(null);
      toast(t("bulk.done", { count: formatNumber(report.changed) }), bulkToastKind(report));
    }
    if (report.changed > 0 && inUseId !== null && ids.includes(inUseId)) toast(t("proxies.inUseChanged"), "info");
  };

  const said = {
    count: rows.length === 0 && list.active ? t("proxies.noMatch") : countLine(t, rows.length, 0),
    page: t("proxies.pageInfo", { page: formatNumber(shown.page), pages: formatNumber(shown.pages),
      from: formatNumber(shown.start + 1), to: formatNumber(shown.end) }),
    selection: countLine(t, rows.length, selectionSize(selection)),
  };
  const ask = useCountSaid(said, { filter: list.filter, page: shown.page, ready: !list.loading && list.rows !== null && !list.error });
  // The filters as the user changes them: each change's count is said once its rows are shown.
  const asking = <A extends unknown[]>(change: (...args: A) => void) => (...args: A) => {
    ask("count");
    change(...args);
  };
  const filters: typeof list = {
    ...list,
    setTyped: asking(list.setTyped),
    setGroup: asking(list.setGroup),
    setAlive: asking(list.setAlive),
    clearFilters: asking(list.clearFilters),
  };
  const turnPage = (to: number) => {
    ask("page");
    setPage(to);
  };

  const toggle = useCallback(
    (id: number) => {
      ask("selection");
      setSelection((s) => toggleSelected(s, id));
    },
    [ask],
  );
  const toggleShown = () => {
    ask("selection");
    setSelection((s) => togglePage(rows, shown.start, shown.end, s));
  };
  const connectRow = useCallback(
    (id: number) => {
      void connect(id);
      navigate("home");
    },
    [connect],
  );
  const editRow = useCallback((id: number) => setFormTarget({ mode: "edit", id }), []);
  const deleteRow = useCallback((id: number) => setDeleteTargets([id]), [setDeleteTargets]);
  const addOne = () => setFormTarget({ mode: "add" });

  const showActions = list.rows !== null && !list.error && (rows.length > 0 || list.active || check !== null);

  return (
    <div className="page">
      <div className="page__head">
        <h1 className="page__title">{t("nav.proxies")}</h1>
        <Button collapse="toolbar" icon="playlist_add" label={t("nav.import")} onClick={() => navigate("import")} />
        <Button collapse="toolbar" variant="primary" icon="add" label={t("proxies.add")} onClick={addOne} />
      </div>

      <ListToolbar list={filters} groups={list.groups} />

      {!list.error && list.counted !== null && (
        // The store's count while the rows are read; the operations act on rows, so they come with them.
        <div className="actions-bar">
          <p className="actions-bar__count">{countLine(t, list.counted, 0)}</p>
        </div>
      )}
      {showActions && (
        <ActionsBar
          count={rows.length}
          selected={selectionSize(selection)}
          active={list.active}
          copying={ops.copying}
          deadBusy={ops.deadBusy}
          deadOpen={ops.dead !== null}
          onCheckSelected={() => void app.startCheck(selectedIds(selection))}
          onCheckAll={() => void app.startCheck(rows.ids())}
          onEdit={() => {
            const ids = selectedInRows(rows, selection);
            if (ids.length > 0) setBulkTargets(ids);
          }}
          onCopy={ops.copySelected}
          onDelete={() => ops.setDeleteTargets(selectedIds(selection))}
          onDeleteDead={ops.askDead}
        />
      )}

      {list.error ? (
        <ErrorState title={t("home.proxiesError")} message={list.error} onRetry={list.reload} />
      ) : list.rows === null ? (
        <Skeleton rows={8} label={t("home.loadingProxies")} />
      ) : rows.length === 0 && list.active ? (
        <EmptyState
          icon={<Icon name="search" size={32} />}
          title={t("proxies.noMatch")}
          action={<Button icon="filter_alt_off" label={t("proxies.clearFilters")} onClick={filters.clearFilters} />}
        />
      ) : rows.length === 0 ? (
        <EmptyState
          icon={<Icon name="playlist_add" size={32} />}
          title={t("proxies.empty")}
          text={t("proxies.emptyText")}
          action={
            <>
              <Button variant="primary" icon="playlist_add" label={t("nav.import")} onClick={() => navigate("import")} />
              <Button icon="add" label={t("proxies.add")} onClick={addOne} />
            </>
          }
        />
      ) : (
        <>
          <ProxyTable
            rows={rows}
            start={shown.start}
            end={shown.end}
            windowed={pageSize === "all"}
            page={shown.page}
            loading={list.loading}
            selection={selection}
            chosen={chosen}
            inUseId={inUseId}
            checking={check !== null}
            connBusy={app.connBusy}
            onToggle={toggle}
            onTogglePage={toggleShown}
            onConnect={connectRow}
            onEdit={editRow}
            onDelete={deleteRow}
          />
          <PagerBar
            page={shown.page}
            pages={shown.pages}
            from={shown.start + 1}
            to={shown.end}
            size={pageSize}
            onPage={turnPage}
            onSize={changePageSize}
          />
        </>
      )}

      <DeleteDialog targets={ops.deleteTargets} busy={ops.deleting} progress={ops.deleteProgress} failure={ops.deleteFailure} namesOf={namesOf} onClose={() => ops.setDeleteTargets(null)}
        onConfirm={() => void ops.confirmDelete()} />
      <DeadDialog target={ops.dead} busy={ops.deadBusy} progress={ops.deleteProgress} failure={ops.deleteFailure} onClose={ops.closeDead} onConfirm={() => void ops.confirmDead()} />
      <ProxyFormDialog target={formTarget} groups={list.groups} onClose={() => setFormTarget(null)} onSaved={onSaved} />
      <BulkEditDialog ids={bulkTargets} groups={list.groups} nameOf={nameOf} onClose={() => setBulkTargets(null)} onDone={onBulkDone} />
    </div>
  );
}
