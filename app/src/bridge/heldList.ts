// The whole proxy list, kept while the store has not changed: every visit to the list page or Home and every filter
// takes it from here instead of reading it from the back end again. A million rows are a few hundred megabytes of
// text that the script engine gives back only at a full collection, which an idle page may not get for minutes;
// read once a visit and once a filter, a session's walk held gigabytes. The store's revision (how many writes it has
// committed) says whether the kept list is still the store's; outside the desktop host there is none, and the list
// is read each time.
import { api } from "./api";
import { onLocked, storeRevision } from "./bridge";
import { filterRows } from "./listFilter";
import type { ProxyRows } from "./proxyRows";
import type { ProxyFilter } from "./proxyTypes";

let held: { revision: number; rows: Promise<ProxyRows> } | null = null;

// Locking drops what the app shows; the list goes with it.
onLocked(() => {
  held = null;
});

/** Every stored proxy, in id order. */
export async function wholeList(): Promise<ProxyRows> {
  const revision = await storeRevision().catch(() => null);
  if (held && held.revision === revision) return held.rows;
  // The old list is let go before the new one is read, so the two are never held together.
  held = null;
  const rows = api.listProxies({});
  if (revision !== null) {
    const kept = { revision, rows };
    held = kept;
    rows.catch(() => {
      if (held === kept) held = null;
    });
  }
  return rows;
}

/** The rows list_proxies answers for filter, picked from the whole list. */
export async function listProxies(filter: Partial<ProxyFilter>): Promise<ProxyRows> {
  return filterRows(await wholeList(), filter);
}
