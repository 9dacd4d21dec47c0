// How far a long operation has come, as the back end tells it through an event while the call runs.
import { useState } from "react";
import { listenEvent } from "../bridge/bridge";

export interface Progress {
  done: number;
  total: number;
  /** What part of the work the counts are of, for work told in parts (a backup's proxies, or its file). */
  phase?: string;
}

/** The place of each phase in a piece of work told in parts; phases of one place may follow each other both ways. */
export type PhaseOrder = Readonly<Record<string, number>>;

/** The progress `event` tells; withProgress(call) listens to it until the call answers, then forgets it. With order,
 * a phase placed before the one shown is passed over: the line never goes back to an earlier part of the work. */
export function useProgress(event: string) {
  const [progress, setProgress] = useState<Progress | null>(null);
  const withProgress = async <T,>(call: () => Promise<T>, order?: PhaseOrder): Promise<T> => {
    setProgress(null);
    let reached = -Infinity;
    const stop = listenEvent<Progress>(event, (p) => {
      if (!p || !Number.isFinite(p.done) || !Number.isFinite(p.total)) return;
      const place = order && typeof p.phase === "string" ? order[p.phase] : undefined;
      if (place !== undefined) {
        if (place < reached) return;
        reached = place;
      }
      setProgress(typeof p.phase === "string" ? { done: p.done, total: p.total, phase: p.phase } : { done: p.done, total: p.total });
    });
    try {
      return await call();
    } finally {
      stop();
      setProgress(null);
    }
  };
  return { progress, withProgress };
}
