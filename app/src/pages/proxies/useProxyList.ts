// The filtered list of the proxy page: the filters (search after a typing pause, group, alive state), the rows of
// the newest request (older answers are dropped; the old rows stay shown while a reload runs), the group list,
// and the check events that patch rows or reload them. A group filter whose group is no longer offered follows
// the rows the user's own edit moved to another group, or goes: the drop-down never reads "every group" while the
// rows are filtered by one it does not list. Before the first rows come, an unfiltered list has the store's count
// while they are read whole (seconds at a million, after a restore or at the first visit).
import { useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useState } from "react";
import { flushSync } from "react-dom";
import { api } from "../../bridge/api";
import { CHECK_BATCH_MS, listenBatched } from "../../bridge/batchedEvents";
import { errorText, inHost, listenEvent } from "../../bridge/bridge";
import { catchUp, listProxies } from "../../bridge/heldList";
import { GROUP_MAX, trimToChars } from "../../bridge/listFilter";
import type { ProxyRows } from "../../bridge/proxyRows";
import type { CheckItem, GroupCount, ProxyFilter } from "../../bridge/proxyTypes";
import { useLive } from "../../state/useLive";
import { applyCheckItem, buildFilter, filterActive, groupFilterAfter, type AliveFilter } from "./listState";

const SEARCH_DELAY_MS = 250;

interface Answer {
  request: string;
  rows: ProxyRows | null;
  error: string | null;
}

export interface ProxyList {
  typed: string;
  setTyped: (text: string) => void;
  group: string;
  setGroup: (group: string) => void;
  alive: AliveFilter;
  setAlive: (alive: AliveFilter) => void;
  clearFilters: () => void;
  /** The filter sent; a new object whenever a filter value changes. */
  filter: ProxyFilter;
  active: boolean;
  rows: ProxyRows | null;
  /** While rows is null: how many proxies the store holds, when the filter lets every row through and the store
   * has answered; else null. */
  counted: number | null;
  error: string | null;
  loading: boolean;
  groups: GroupCount[];
  reload: () => void;
  /** The list and the groups again, after a change of the stored proxies. */
  reloadAll: () => void;
  /** reloadAll after the user's own edit put the rows shown into group `to` (null: none): a group filter whose group
   * the edit emptied follows them there, or goes when they have none. */
  reloadAfterGroupEdit: (to: string | null) => void;
  /** The group filter's last move after the rows it showed: its selection stays with them. */
  followed: { from: string; to: string } | null;
}

/** onRows hears every answer that is applied (the page's development deep link waits for the first). */
export function useProxyList(onRows?: (rows: ProxyRows) => void): ProxyList {
  const live = useLive();
  const [typed, setTypedText] = useState("");
  // The list is brought up to date while the search waits for a pause in the typing.
  const setTyped = useCallback((text: string) => {
    setTypedText(text);
    if (inHost) catchUp();
  }, []);
  const [search, setSearch] = useState("");
  const [group, setGroup] = useState("");
  const [alive, setAlive] = useState<AliveFilter>("all");
  const [reloads, setReloads] = useState(0);
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [counted, setCounted] = useState<{ request: string; count: number } | null>(null);
  const [groupAsks, setGroupAsks] = useState(0);
  const [groups, setGroups] = useState<GroupCount[]>([]);
  const [followed, setFollowed] = useState<{ from: string; to: string } | null>(null);

  useEffect(() => {
    const timer = setTimeout(() => setSearch(typed), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [typed]);

  const filter = useMemo(() => buildFilter(search, group, alive), [search, group, alive]);
  const request = `${JSON.stringify(filter)}#${reloads}`;

  const heard = useEffectEvent((rows: ProxyRows) => onRows?.(rows));
  // A layout effect, so the request leaves before the frame is drawn and the back end works meanwhile.
  useLayoutEffect(() => {
    const onCount = filterActive(filter) ? undefined : (count: number) => setCounted({ request, count });
    live(listProxies(filter, onCount), "list").then(
      (rows) => {
        // Drawn in the same task as the answer: the rows a person waits for are not queued behind a frame.
        flushSync(() => setAnswer({ request, rows, error: null }));
        heard(rows);
      },
      (e: unknown) => setAnswer((last) => ({ request, rows: last?.rows ?? null, error: errorText(e) })),
    );
  }, [request, filter, live]);

  /** The groups read, and the group filter moved to `to` (or dropped) when they no longer offer its group. */
  const offer = (read: GroupCount[], current: string, to: string | null) => {
    setGroups(read);
    const next = groupFilterAfter(read, current, to);
    if (next === null) return;
    if (next !== "") setFollowed({ from: current, to: next });
    setGroup(next);
  };
  const offered = useEffectEvent((read: GroupCount[]) => offer(read, group, null));
  const readGroups = useCallback(() => live(api.groups() as Promise<GroupCount[]>, "groups"), [live]);

  useEffect(() => {
    readGroups().then(offered, () => setGroups([]));
  }, [groupAsks, readGroups]);

  const reload = useCallback(() => setReloads((n) => n + 1), []);
  const reloadAll = useCallback(() => {
    setReloads((n) => n + 1);
    setGroupAsks((n) => n + 1);
  }, []);
  // The groups are read before the list, so the rows are asked under the filter they are to be shown with.
  const reloadAfterGroupEdit = (to: string | null) => {
    const current = group;
    readGroups().then(
      (read) => {
        offer(read, current, trimToChars(to, GROUP_MAX) ?? "");
        setReloads((n) => n + 1);
      },
      () => reloadAll(),
    );
  };

  useEffect(() => {
    const results = listenBatched<{ item?: CheckItem }>(
      "check-progress",
      (batch) => {
        const now = Math.floor(Date.now() / 1000);
        const items = batch.flatMap((p) => (p?.item ? [p.item] : []));
        if (items.length > 0)
          setAnswer((a) => (a?.rows ? { ...a, rows: items.reduce((rows, item) => applyCheckItem(rows, item, now), a.rows) } : a));
      },
      CHECK_BATCH_MS,
    );
    const done = listenEvent("check-done", () => {
      results.drop();
      reload();
    });
    return () => {
      results.stop();
      done();
    };
  }, [reload]);

  const clearFilters = useCallback(() => {
    setTypedText("");
    setSearch("");
    setGroup("");
    setAlive("all");
  }, []);

  const loading = answer?.request !== request;
  const rows = answer?.rows ?? null;
  return {
    typed, setTyped, group, setGroup, alive, setAlive, clearFilters, filter, active: filterActive(filter), rows,
    counted: rows === null && counted?.request === request ? counted.count : null,
    error: loading ? null : answer?.error ?? null, loading, groups, reload, reloadAll, reloadAfterGroupEdit, followed,
  };
}
