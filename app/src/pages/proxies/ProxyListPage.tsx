// The proxy list: server-side filters, paging in the page, selection across pages, checks with live progress,
// and the add, edit, bulk-edit, copy and delete operations.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { api } from "../../bridge/api";
import { errorText, inHost, listenEvent } from "../../bridge/bridge";
import type { BulkEditReport, CheckItem, GroupCount, ProxyRow } from "../../bridge/proxyTypes";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { EmptyState, ErrorState, Skeleton } from "../../components/states";
import { aliveLabel, formatNumber } from "../../format/format";
import { PAGE_SIZES, effectivePageSize, normalisePageSize, paginate, readPageSize, storePageSize, type PageSize } from "../../format/pageSize";
import { navigate } from "../../frame/routes";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { BulkEditDialog } from "./BulkEditDialog";
import { bulkFinished, bulkToastKind } from "./bulkRecord";
import { DeadDialog, DeleteDialog } from "./DeleteDialogs";
import { ProxyFormDialog, type FormTarget, type SavedResult } from "./ProxyFormDialog";
import { ProxyTable } from "./ProxyTable";
import {
  applyCheckItem, buildFilter, deadCount, filterActive, nameLookup, pageAfterSizeChange, selectedInRows, type AliveFilter,
} from "./listState";

const SEARCH_DELAY_MS = 250;

export function ProxyListPage() {
  const t = useTranslate();
  const app = useApp();
  const { toast, check, status, connect } = app;

  const [typed, setTyped] = useState("");
  const [search, setSearch] = useState("");
  const [group, setGroup] = useState("");
  const [alive, setAlive] = useState<AliveFilter>("all");
  const [rows, setRows] = useState<ProxyRow[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [groups, setGroups] = useState<GroupCount[]>([]);
  const [selection, setSelection] = useState<ReadonlySet<number>>(new Set());
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState<PageSize>(readPageSize);
  const [deleteTargets, setDeleteTargets] = useState<number[] | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [formTarget, setFormTarget] = useState<FormTarget | null>(null);
  const [bulkTargets, setBulkTargets] = useState<number[] | null>(null);
  const [copying, setCopying] = useState(false);
  const [dead, setDead] = useState<{ count: number; keepsActive: boolean } | null>(null);
  const [deadBusy, setDeadBusy] = useState(false);
  const request = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  const filter = useMemo(() => buildFilter(search, group, alive), [search, group, alive]);
  const active = filterActive(filter);
  const inUseId = status && status.state !== "disconnected" ? status.proxyId : null;

  useEffect(() => {
    const timer = setTimeout(() => setSearch(typed), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [typed]);

  const load = useCallback(async () => {
    const mine = ++request.current;
    setLoading(true);
    setListError(null);
    try {
      const answer = (await api.listProxies(filter)) as ProxyRow[];
      if (mounted.current && mine === request.current) setRows(answer);
    } catch (e) {
      if (mounted.current && mine === request.current) setListError(errorText(e));
    } finally {
      if (mounted.current && mine === request.current) setLoading(false);
    }
  }, [filter]);

  const loadGroups = useCallback(async () => {
    try {
      const answer = (await api.groups()) as GroupCount[];
      if (mounted.current) setGroups(answer);
    } catch {
      if (mounted.current) setGroups([]);
    }
  }, []);

  // A layout effect, so the request leaves before the frame is drawn and the back end works meanwhile.
  useLayoutEffect(() => {
    setSelection((s) => (s.size === 0 ? s : new Set()));
    setPage(1);
    void load();
  }, [load]);
  useEffect(() => void loadGroups(), [loadGroups]);

  useEffect(() => {
    const stops = [
      listenEvent<{ item?: CheckItem }>("check-progress", (p) => {
        const item = p?.item;
        if (item) setRows((list) => (list ? applyCheckItem(list, item, Math.floor(Date.now() / 1000)) : list));
      }),
      listenEvent("check-done", () => void load()),
    ];
    return () => stops.forEach((stop) => stop());
  }, [load]);

  const reloadAll = () => {
    void load();
    void loadGroups();
  };

  // Development deep link of the simulation: opens a dialog once after the first rows arrive.
  const deepLinked = useRef(false);
  useEffect(() => {
    if (inHost || deepLinked.current || !rows || rows.length === 0) return;
    deepLinked.current = true;
    const which = new URLSearchParams(window.location.search).get("dialog");
    if (which === "add") setFormTarget({ mode: "add" });
    else if (which === "edit") setFormTarget({ mode: "edit", id: rows[0].id });
    else if (which === "dead") void askDead();
    else if (which === "bulk") {
      const ids = rows.slice(0, 3).map((r) => r.id);
      setSelection(new Set(ids));
      setBulkTargets(ids);
    }
  }, [rows]);

  const list = rows ?? [];
  const size = effectivePageSize(pageSize, list.length);
  const shown = paginate(list, page, size);
  const lookupName = useMemo(() => nameLookup(list), [list]);
  const nameOf = useCallback((id: number) => lookupName(id) ?? `#${id}`, [lookupName]);

  const clearFilters = () => {
    setTyped("");
    setSearch("");
    setGroup("");
    setAlive("all");
  };

  const changePageSize = (value: string) => {
    const next = normalisePageSize(value);
    setPage(pageAfterSizeChange(shown.start, next, list.length));
    setPageSize(next);
    storePageSize(next);
  };

  const copySelected = async () => {
    const inRows = selectedInRows(list, selection);
    if (inRows.length === 0) return;
    setCopying(true);
    try {
      const count = await api.copyProxies(inRows);
      toast(t("proxies.copied", { count: formatNumber(count) }));
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      if (mounted.current) setCopying(false);
    }
  };

  const editSelected = () => {
    const inRows = selectedInRows(list, selection);
    if (inRows.length > 0) setBulkTargets(inRows);
  };

  const confirmDelete = async () => {
    if (!deleteTargets) return;
    setDeleting(true);
    try {
      const count = await api.deleteProxies(deleteTargets);
      toast(t("proxies.deleted", { count: formatNumber(count) }));
      const gone = new Set(deleteTargets);
      setSelection((s) => new Set([...s].filter((id) => !gone.has(id))));
      setDeleteTargets(null);
      reloadAll();
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      if (mounted.current) setDeleting(false);
    }
  };

  async function askDead() {
    setDeadBusy(true);
    try {
      const answer = (await api.listProxies({ alive: false })) as ProxyRow[];
      const found = deadCount(answer, inUseId);
      if (found.count === 0) toast(t(found.keepsActive ? "dead.keepInUse" : "dead.none"), "info");
      else setDead(found);
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      if (mounted.current) setDeadBusy(false);
    }
  }

  const confirmDead = async () => {
    setDeadBusy(true);
    try {
      const answer = (await api.deleteDeadProxies()) as { deleted: number };
      toast(t("proxies.deleted", { count: formatNumber(answer.deleted) }));
      setDead(null);
      setSelection(new Set());
      reloadAll();
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      if (mounted.current) setDeadBusy(false);
    }
  };

  const onSaved = (result: SavedResult) => {
    setFormTarget(null);
    reloadAll();
    toast(result.added ? t("proxies.added", { name: result.name }) : t("proxies.saved"));
    if (result.linkError) toast(result.linkError, "error");
    if (!result.added && result.paramsChanged && result.id === inUseId) toast(t("proxies.inUseChanged"), "info");
  };

  const onBulkDone = (report: BulkEditReport, ids: number[]) => {
    reloadAll();
    if (bulkFinished(report)) {
      setBulkTargets(null);
      toast(t("bulk.done", { count: formatNumber(report.changed) }), bulkToastKind(report));
    }
    if (report.changed > 0 && status && status.state !== "disconnected" && status.proxyId !== null && ids.includes(status.proxyId))
      toast(t("proxies.inUseChanged"), "info");
  };

  const toggle = useCallback(
    (id: number) =>
      setSelection((s) => {
        const next = new Set(s);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );
  const connectRow = useCallback(
    (id: number) => {
      void connect(id);
      navigate("home");
    },
    [connect],
  );
  const editRow = useCallback((id: number) => setFormTarget({ mode: "edit", id }), []);
  const deleteRow = useCallback((id: number) => setDeleteTargets([id]), []);
  const togglePage = () =>
    setSelection((s) => {
      const next = new Set(s);
      const all = shown.items.length > 0 && shown.items.every((r) => s.has(r.id));
      for (const r of shown.items) {
        if (all) next.delete(r.id);
        else next.add(r.id);
      }
      return next;
    });

  const showActions = rows !== null && !listError && (list.length > 0 || active || check !== null);
  const from = shown.start + 1;
  const to = shown.start + shown.items.length;

  return (
    <div className="page">
      <div className="page__head">
        <h1 className="page__title">{t("nav.proxies")}</h1>
        <Button collapse="toolbar" icon="playlist_add" label={t("nav.import")} onClick={() => navigate("import")} />
        <Button collapse="toolbar" variant="primary" icon="add" label={t("proxies.add")} onClick={() => setFormTarget({ mode: "add" })} />
      </div>

      <div className="toolbar" role="search">
        <div className="field">
          <label className="field__label" htmlFor="px-search">
            {t("proxies.search")}
          </label>
          <span className="input-icon">
            <Icon name="search" />
            <input
              id="px-search"
              className="input"
              type="search"
              value={typed}
              placeholder={t("proxies.searchPlaceholder")}
              onChange={(e) => setTyped(e.target.value)}
            />
          </span>
        </div>
        <div className="field">
          <label className="field__label" htmlFor="px-group">
            {t("proxies.group")}
          </label>
          <select id="px-group" className="input" value={group} onChange={(e) => setGroup(e.target.value)}>
            <option value="">{t("proxies.allGroups")}</option>
            {groups.map((g) => (
              <option key={g.name} value={g.name}>
                {`${g.name} (${formatNumber(g.count)})`}
              </option>
            ))}
          </select>
        </div>
        <div className="field">
          <label className="field__label" htmlFor="px-alive">
            {t("proxies.status")}
          </label>
          <select id="px-alive" className="input" value={alive} onChange={(e) => setAlive(e.target.value as AliveFilter)}>
            <option value="all">{t("proxies.all")}</option>
            <option value="alive">{aliveLabel(true)}</option>
            <option value="dead">{aliveLabel(false)}</option>
          </select>
        </div>
      </div>

      {showActions && (
        <div className="actions-bar">
          <p className="actions-bar__count" aria-live="polite">
            {t("proxies.count", { count: formatNumber(list.length) })}
            {selection.size > 0 && t("proxies.selectedCount", { count: formatNumber(selection.size) })}
          </p>
          {check ? (
            <div className="progress" role="status">
              <span className="spinner spinner--sm" aria-hidden="true" />
              <span className="progress__text">{t("proxies.checking", { done: formatNumber(check.done), total: formatNumber(check.total) })}</span>
              <progress className="progress__bar" max={check.total} value={check.done} aria-label={t("proxies.progress")} />
              <Button collapse="toolbar" icon="stop_circle" label={t("proxies.cancelCheck")} onClick={() => void app.cancelCheck()} />
            </div>
          ) : (
            <div className="actions-bar__btns">
              <Button collapse="toolbar" icon="checklist" label={t("proxies.checkSelected")} disabled={selection.size === 0}
                onClick={() => void app.startCheck([...selection])} />
              <Button collapse="toolbar" icon="done_all" disabled={list.length === 0}
                label={active ? t("proxies.checkShown", { count: formatNumber(list.length) }) : t("proxies.checkAll")}
                onClick={() => void app.startCheck(list.map((r) => r.id))} />
              <Button collapse="toolbar" icon="edit_note" label={t("proxies.editSelected")} disabled={selection.size === 0}
                onClick={editSelected} />
              <Button collapse="toolbar" icon="content_copy" label={t("proxies.copySelected")} busy={copying}
                disabled={selection.size === 0 || copying} onClick={() => void copySelected()} />
              <Button collapse="toolbar" variant="danger" icon="delete" label={t("proxies.deleteSelected")}
                disabled={selection.size === 0} onClick={() => setDeleteTargets([...selection])} />
              <Button collapse="toolbar" icon="delete" label={t("dead.delete")} busy={deadBusy && !dead} disabled={deadBusy}
                onClick={() => void askDead()} />
            </div>
          )}
        </div>
      )}

      {listError ? (
        <ErrorState title={t("home.proxiesError")} message={listError} onRetry={() => void load()} />
      ) : rows === null ? (
        <Skeleton rows={8} label={t("home.loadingProxies")} />
      ) : list.length === 0 && active ? (
        <EmptyState
          icon={<Icon name="search" size={32} />}
          title={t("proxies.noMatch")}
          action={<Button icon="filter_alt_off" label={t("proxies.clearFilters")} onClick={clearFilters} />}
        />
      ) : list.length === 0 ? (
        <EmptyState
          icon={<Icon name="playlist_add" size={32} />}
          title={t("proxies.empty")}
          text={t("proxies.emptyText")}
          action={
            <>
              <Button variant="primary" icon="playlist_add" label={t("nav.import")} onClick={() => navigate("import")} />
              <Button icon="add" label={t("proxies.add")} onClick={() => setFormTarget({ mode: "add" })} />
            </>
          }
        />
      ) : (
        <>
          <ProxyTable
            rows={shown.items}
            page={shown.page}
            loading={loading}
            selection={selection}
            inUseId={inUseId}
            checking={check !== null}
            connBusy={app.connBusy}
            onToggle={toggle}
            onTogglePage={togglePage}
            onConnect={connectRow}
            onEdit={editRow}
            onDelete={deleteRow}
          />
          <div className="pager-bar">
            {shown.pages > 1 ? (
              <nav className="pager" aria-label={t("proxies.pager")}>
                <Button collapse="toolbar" icon="chevron_left" label={t("proxies.prev")} disabled={shown.page <= 1}
                  onClick={() => setPage(shown.page - 1)} />
                <span className="pager__info">
                  {t("proxies.pageInfo", { page: formatNumber(shown.page), pages: formatNumber(shown.pages), from: formatNumber(from), to: formatNumber(to) })}
                </span>
                <Button collapse="toolbar" className="btn--icon-end" icon="chevron_right" label={t("proxies.next")}
                  disabled={shown.page >= shown.pages} onClick={() => setPage(shown.page + 1)} />
              </nav>
            ) : (
              <span />
            )}
            <div className="pager-size">
              <label htmlFor="px-page-size">{t("proxies.pageSize")}</label>
              <select id="px-page-size" className="input" value={String(pageSize)} onChange={(e) => changePageSize(e.target.value)}>
                {PAGE_SIZES.map((s) => (
                  <option key={s} value={String(s)}>
                    {s === "all" ? t("proxies.pageSizeAll") : formatNumber(s)}
                  </option>
                ))}
              </select>
            </div>
          </div>
        </>
      )}

      <DeleteDialog targets={deleteTargets} busy={deleting} nameOf={lookupName} onClose={() => setDeleteTargets(null)}
        onConfirm={() => void confirmDelete()} />
      <DeadDialog target={dead} busy={deadBusy} onClose={() => setDead(null)} onConfirm={() => void confirmDead()} />
      <ProxyFormDialog target={formTarget} groups={groups} onClose={() => setFormTarget(null)} onSaved={onSaved} />
      <BulkEditDialog ids={bulkTargets} groups={groups} nameOf={nameOf} onClose={() => setBulkTargets(null)} onDone={onBulkDone} />
    </div>
  );
}
