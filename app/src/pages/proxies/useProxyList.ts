// The filtered list of the proxy page: the filters (search after a typing pause, group, alive state), the rows of
// the newest request (older answers are dropped; the old rows stay shown while a reload runs), the group list,
// and the check events that patch rows or reload them.
import { useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useState } from "react";
import { flushSync } from "react-dom";
import { api } from "../../bridge/api";
import { errorText, listenEvent } from "../../bridge/bridge";
import { listProxies } from "../../bridge/heldList";
import type { ProxyRows } from "../../bridge/proxyRows";
import type { CheckItem, GroupCount, ProxyFilter } from "../../bridge/proxyTypes";
import { useLive } from "../../state/useLive";
import { applyCheckItem, buildFilter, filterActive, type AliveFilter } from "./listState";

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
  error: string | null;
  loading: boolean;
  groups: GroupCount[];
  reload: () => void;
  /** The list and the groups again, after a change of the stored proxies. */
  reloadAll: () => void;
}

/** onRows hears every answer that is applied (the page's development deep link waits for the first). */
export function useProxyList(onRows?: (rows: ProxyRows) => void): ProxyList {
  const live = useLive();
  const [typed, setTyped] = useState("");
  const [search, setSearch] = useState("");
  const [group, setGroup] = useState("");
  const [alive, setAlive] = useState<AliveFilter>("all");
  const [reloads, setReloads] = useState(0);
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [groupAsks, setGroupAsks] = useState(0);
  const [groups, setGroups] = useState<GroupCount[]>([]);

  useEffect(() => {
    const timer = setTimeout(() => setSearch(typed), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [typed]);

  const filter = useMemo(() => buildFilter(search, group, alive), [search, group, alive]);
  const request = `${JSON.stringify(filter)}#${reloads}`;

  const heard = useEffectEvent((rows: ProxyRows) => onRows?.(rows));
  // A layout effect, so the request leaves before the frame is drawn and the back end works meanwhile.
  useLayoutEffect(() => {
    live(listProxies(filter), "list").then(
      (rows) => {
        // Drawn in the same task as the answer: the rows a person waits for are not queued behind a frame.
        flushSync(() => setAnswer({ request, rows, error: null }));
        heard(rows);
      },
      (e: unknown) => setAnswer((last) => ({ request, rows: last?.rows ?? null, error: errorText(e) })),
    );
  }, [request, filter, live]);

  useEffect(() => {
    live(api.groups() as Promise<GroupCount[]>, "groups").then(setGroups, () => setGroups([]));
  }, [groupAsks, live]);

  const reload = useCallback(() => setReloads((n) => n + 1), []);
  const reloadAll = useCallback(() => {
    setReloads((n) => n + 1);
    setGroupAsks((n) => n + 1);
  }, []);

  useEffect(() => {
    const stops = [
      listenEvent<{ item?: CheckItem }>("check-progress", (p) => {
        const item = p?.item;
        if (item)
          setAnswer((a) => (a?.rows ? { ...a, rows: applyCheckItem(a.rows, item, Math.floor(Date.now() / 1000)) } : a));
      }),
      listenEvent("check-done", reload),
    ];
    return () => stops.forEach((stop) => stop());
  }, [reload]);

  const clearFilters = useCallback(() => {
    setTyped("");
    setSearch("");
    setGroup("");
    setAlive("all");
  }, []);

  const loading = answer?.request !== request;
  return {
    typed, setTyped, group, setGroup, alive, setAlive, clearFilters, filter, active: filterActive(filter),
    rows: answer?.rows ?? null, error: loading ? null : answer?.error ?? null, loading, groups, reload, reloadAll,
  };
}
