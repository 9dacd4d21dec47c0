// Answers that come back to a component: one arriving after the component has gone, or after a newer call of the
// same lane was started (or the lane was dropped), is dropped. Dropping means the promise handed back never
// settles, so the code after its `await` (state updates, focus, scrolling) simply does not run; work that must
// happen anyway (a toast about an action the user took) belongs before that await, or outside it.
import { useEffect, useMemo, useRef } from "react";

export interface Live {
  <T>(answer: Promise<T>, lane?: string): Promise<T>;
  /** Drops whatever call of the lane is still out. */
  drop: (lane: string) => void;
}

export function useLive(): Live {
  const shown = useRef(true);
  const newest = useRef(new Map<string, number>());
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return useMemo(() => {
    const next = (lane: string) => {
      const n = (newest.current.get(lane) ?? 0) + 1;
      newest.current.set(lane, n);
      return n;
    };
    function live<T>(answer: Promise<T>, lane?: string): Promise<T> {
      const mine = lane === undefined ? 0 : next(lane);
      const current = () => shown.current && (lane === undefined || newest.current.get(lane) === mine);
      return new Promise<T>((resolve, reject) => {
        answer.then(
          (value) => current() && resolve(value),
          (failure: unknown) => current() && reject(failure),
        );
      });
    }
    live.drop = (lane: string) => void next(lane);
    return live;
  }, []);
}
