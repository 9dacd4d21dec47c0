// The type-ahead index of Home's list, built in slices from the moment the list is there so that the page keeps
// answering meanwhile (a million names take the window about two seconds of slices), and the search that waits
// for it while it is built.
import { useCallback, useEffect, useRef } from "react";
import type { ProxyRows } from "../../bridge/proxyRows";
import { Lookup, NameIndex } from "../../components/typeAhead";

/** The longest the index or a search holds the page at a time. */
const SLICE_MS = 10;

/** Looks for the first entry at or after row from (then from the first row) whose text starts with prefix; found
 * hears the row, -1 when there is none, unless a newer search came first. entryOf gives an entry's folded text. */
export type Find = (prefix: string, from: number, entryOf: (row: number) => string, found: (row: number) => void) => void;

// Each list's index, kept as long as a list with the same names is: the window keeps the whole list across visits and
// a check's results leave every name as it was, and a million names read and sorted again at each visit to Home
// were a hundred megabytes of garbage a visit.
const indexes = new WeakMap<object, NameIndex>();

export function useFind(list: ProxyRows): Find {
  const current = useRef<Find | null>(null);
  useEffect(() => {
    let index = indexes.get(list.namesKey);
    if (!index) indexes.set(list.namesKey, (index = new NameIndex(list.length, (i) => list.name(i))));
    let waiting: { lookup: Lookup; found: (row: number) => void } | null = null;
    // Slices follow each other through a message channel, which, unlike a timer, waits for nothing between them;
    // what the page has to do meanwhile (a key, a frame) still comes between two slices.
    const slices = new MessageChannel();
    let queued = false;
    const queue = () => {
      if (queued) return;
      queued = true;
      slices.port2.postMessage(null);
    };
    const work = () => {
      const end = performance.now() + SLICE_MS;
      const more = () => performance.now() < end;
      if (waiting) {
        const { lookup, found } = waiting;
        lookup.advance(more);
        if (lookup.found !== undefined) {
          waiting = null;
          found(lookup.found);
        }
      }
      if (!index.ready && more() && index.build(more)) performance.mark("home-type-ahead-ready");
    };
    slices.port1.onmessage = () => {
      queued = false;
      work();
      if (!index.ready || waiting) queue();
    };
    queue();
    current.current = (prefix, from, entryOf, found) => {
      waiting = { lookup: new Lookup(index, prefix, from, entryOf), found };
      work();
      if (waiting) queue();
    };
    return () => {
      slices.port1.close();
      current.current = null;
    };
  }, [list]);
  return useCallback<Find>((...args) => current.current?.(...args), []);
}
