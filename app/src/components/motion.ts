import { useEffect, useRef, useState } from "react";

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
  const [leaving, setLeaving] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => {
    clearTimeout(timer.current);
    if (Object.is(value, shown)) {
      setLeaving(false);
      return;
    }
    if (shown === null || shown === undefined || shown === false) {
      setShown(value);
      setLeaving(false);
      return;
    }
    setLeaving(true);
    timer.current = setTimeout(() => {
      setShown(value);
      setLeaving(false);
    }, motionMs());
    return () => clearTimeout(timer.current);
  }, [value]);
  return { shown, leaving };
}
