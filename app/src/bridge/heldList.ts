// The whole proxy list, kept and brought up to date by what changed: every visit to the list page or Home and every
// filter takes it from here. A million rows are a few hundred megabytes of text that the script engine gives back
// only at a full collection, which an idle page may not get for minutes; read again after each edit, delete, import
// or check result, a session held gigabytes and each visit waited seconds. The store's revision (how many writes
// it has committed) says how new the kept list is; the back end names the rows written since a revision, and only
// those are read. Outside the desktop host there is no revision, and the list is read each time. While the list is
// read whole, the store's count of proxies is known within milliseconds, so a page waiting for the rows can show
// how many there are.
import { api } from "./api";
import { onLocked, storeRevision } from "./bridge";
import { filterRows } from "./listFilter";
import type { ProxyRows } from "./proxyRows";
import type { ProxyFilter } from "./proxyTypes";

interface Held {
  revision: number;
  rows: ProxyRows;
}

/** Ids proxy_rows takes in one call (kavrel's `kRowsAtOnce`; it refuses more): the store's change log never names
 * more, and a catch-up that would ask for more reads the list whole instead. */
export const ROWS_AT_ONCE = 250_000;

let held: Held | null = null;
// Each catch-up starts from the one before it, so two never apply their changes out of order.
let last: Promise<unknown> = Promise.resolve();
// Moves when the app locks: a catch-up begun before keeps nothing.
let generation = 0;
// The catch-up a search being typed asked for, while it runs.
let catchingUp: Promise<unknown> | null = null;
// The whole read under way, and the store's count once it has answered.
let reading: { count: number | null } | null = null;
// Who waits for the rows of a wholeList call and would show the count meanwhile.
const counters = new Set<(count: number) => void>();

// Locking drops what the app shows; the list goes with it.
onLocked(() => {
  held = null;
  reading = null;
  generation += 1;
});

/** The kept list brought up to the store's newest revision, or null when it must be read whole (with the revision
 * a whole read is at least as new as). */
async function caughtUp(kept: Held): Promise<Held | { whole: number }> {
  const changes = await api.proxyChanges(kept.revision);
  if (changes.whole || changes.ids.length > ROWS_AT_ONCE) return { whole: changes.revision };
  if (changes.ids.length === 0) return { revision: changes.revision, rows: kept.rows };
  // Rows read after the ids may be newer still: the next catch-up names them again, and each row taken as the
  // store holds it is right however often it is taken.
  const rows = kept.rows.follow(changes.ids, await api.proxyRows(changes.ids));
  return rows ? { revision: changes.revision, rows } : { whole: changes.revision };
}

async function readWhole(revision: number | null): Promise<ProxyRows> {
  const started = generation;
  // The old list is let go before the new one is read, so the two are never held together.
  held = null;
  const mine = { count: null as number | null };
  reading = mine;
  // Asked before the rows, so that the store answers it before they take it for seconds.
  api.proxyCount().then(
    (count) => {
      if (reading !== mine) return;
      mine.count = count;
      counters.forEach((tell) => tell(count));
    },
    () => undefined,
  );
  let rows: ProxyRows;
  try {
    rows = await api.listProxies({});
  } finally {
    if (reading === mine) reading = null;
  }
  if (revision !== null && started === generation) {
    held = { revision, rows };
    prepareSearch(rows);
  }
  return rows;
}

// The search's columns are made a few milliseconds at a time between the page's own tasks, so the first search
// after a read finds them made (at a million rows they take half a second).
const PREPARE_MS = 8;
function prepareSearch(rows: ProxyRows, started = generation) {
  setTimeout(() => {
    if (started === generation && rows.prepareSearch(PREPARE_MS)) prepareSearch(rows, started);
  }, 0);
}

async function newest(): Promise<ProxyRows> {
  const kept = held;
  if (!kept) return readWhole(await storeRevision().catch(() => null));
  const started = generation;
  const next = await caughtUp(kept);
  if ("whole" in next) return readWhole(next.whole);
  if (started === generation) held = next;
  return next.rows;
}

/** Every stored proxy, in id order. onCount hears how many proxies the store holds when the list is read whole
 * before these rows come (the count answers in milliseconds where the rows take seconds), at once when it is
 * known already; it may differ from the rows' count by writes made in between. */
export function wholeList(onCount?: (count: number) => void): Promise<ProxyRows> {
  const rows = last.then(newest, newest);
  last = rows.catch(() => undefined);
  if (onCount) {
    counters.add(onCount);
    if (reading?.count != null) onCount(reading.count);
    const done = () => void counters.delete(onCount);
    rows.then(done, done);
  }
  return rows;
}

/** Brings the held list up to date ahead of a read that is about to come (a search being typed), so that read
 * finds it so. */
export function catchUp(): void {
  // One at a time: a key pressed while one runs has it already (a catch-up a key queued the read after the pause).
  if (catchingUp) return;
  catchingUp = wholeList().then(
    () => (catchingUp = null),
    () => (catchingUp = null),
  );
}

/** The rows list_proxies answers for filter, picked from the whole list; onCount as wholeList's, given only where
 * the filter lets every row through (the store's count is not a filter's). */
export async function listProxies(filter: Partial<ProxyFilter>, onCount?: (count: number) => void): Promise<ProxyRows> {
  return filterRows(await wholeList(onCount), filter);
}
