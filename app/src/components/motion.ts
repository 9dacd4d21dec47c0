import { useEffect, useState } from "react";

export function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && !!window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
}

/** Length of entry and exit animations; none when the user asks for reduced motion. */
export function motionMs(): number {
  return prefersReducedMotion() ? 0 : 180;
}

/** Keeps the old value on screen while its exit animation runs. */
export function useLeaveTransition<T>(value: T): { shown: T; leaving: boolean } {
  const [shown, setShown] = useState(value);
  // The value the running exit leads to; a further change restarts the exit towards the newer value.
  const [next, setNext] = useState(value);
  if (!Object.is(value, next)) {
    setNext(value);
    if (shown === null || shown === undefined || shown === false) setShown(value);
  }
  const leaving = !Object.is(next, shown);
  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(() => setShown(next), motionMs());
    return () => clearTimeout(timer);
  }, [leaving, next]);
  return { shown, leaving };
}
