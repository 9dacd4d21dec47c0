// Events heard in batches, for events that come faster than the page should redraw.
import { listenEvent } from "./bridge";

/** How often a check's results may reach the page: its rows and its counter move a few times a second. */
export const CHECK_BATCH_MS = 200;

/** Events of one name handed over in batches, at most one batch every ms: events that each redraw the page (a
 * check's results, hundreds a second at a million proxies) redraw it a few times a second instead, and leave the
 * page's one thread to what the user does meanwhile. drop() forgets the events not handed over yet. */
export function listenBatched<T = unknown>(
  name: string,
  handler: (batch: T[]) => void,
  ms: number,
): { stop: () => void; drop: () => void } {
  let pending: T[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  const flush = () => {
    timer = undefined;
    const batch = pending;
    pending = [];
    if (batch.length > 0) handler(batch);
  };
  const drop = () => {
    pending = [];
    clearTimeout(timer);
    timer = undefined;
  };
  const stop = listenEvent<T>(name, (payload) => {
    pending.push(payload);
    timer ??= setTimeout(flush, ms);
  });
  return {
    stop: () => {
      stop();
      drop();
    },
    drop,
  };
}
