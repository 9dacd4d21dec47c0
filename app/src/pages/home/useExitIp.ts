// The exit-IP lookup of Home. A lookup starts on the first drawing, whenever the connection settles (connected
// or disconnected) on a new state or proxy, when a rotation turn ends, and on request. Lookups are not
// serialised: the answer that arrives last is the one shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import type { CurrentIp } from "../../bridge/proxyTypes";
import type { ConnState } from "../../bridge/types";
import { useLive } from "../../state/useLive";

export interface ExitIp {
  answer: CurrentIp | null;
  /** True while a lookup runs. */
  lookup: boolean;
  error: string | null;
  recheck: () => void;
  /** An answer that came from elsewhere (the IP change), with its error or none. */
  take: (answer: CurrentIp) => void;
}

export function useExitIp(state: ConnState, proxyId: number | null, rotating: boolean): ExitIp {
  const live = useLive();
  const [answer, setAnswer] = useState<CurrentIp | null>(null);
  const [running, setRunning] = useState(0);
  const [error, setError] = useState<string | null>(null);
  // Each request is one more asked lookup; the effect below sends it.
  const [asked, setAsked] = useState(0);

  const ask = useCallback(() => {
    setRunning((n) => n + 1);
    setError(null);
    setAsked((n) => n + 1);
  }, []);

  // What starts a lookup, noticed while drawing (so the flag is on in the same frame as the change).
  const settled = state === "connected" || state === "disconnected" ? `${state}:${proxyId}` : null;
  const [seen, setSeen] = useState<{ settled: string | null; rotating: boolean } | null>(null);
  if (seen === null || seen.settled !== settled || seen.rotating !== rotating) {
    setSeen({ settled, rotating });
    const turnEnded = seen !== null && seen.rotating && !rotating && state === "connected";
    if ((settled !== null && settled !== seen?.settled) || turnEnded) ask();
  }

  const sent = useRef(0);
  useEffect(() => {
    for (; sent.current < asked; sent.current += 1)
      live(api.currentIp() as Promise<CurrentIp>).then(
        (got) => {
          setAnswer(got);
          if (got.error) setError(got.error);
          setRunning((n) => n - 1);
        },
        (failure: unknown) => {
          setError(errorText(failure));
          setRunning((n) => n - 1);
        },
      );
  }, [asked, live]);

  const take = useCallback((got: CurrentIp) => {
    setAnswer(got);
    setError(got.error ?? null);
  }, []);

  return { answer, lookup: running > 0, error, recheck: ask, take };
}
