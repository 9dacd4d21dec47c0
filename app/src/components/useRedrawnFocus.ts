// A control named by what it does, drawn anew when that changes: a screen reader keeps an element's name, and
// WebKitGTK tells of no change of a name made in place (text, aria-label). Focus follows from the old element to the
// new one in the same task, which a reader hears as focus coming to the control under its new name.
import { useLayoutEffect, useRef, type FocusEvent } from "react";
import { windowBlur } from "./useFocusKeeping";

/** key: what names the control (give the element the same key); ref and the focus handlers go on the element. */
export function useRedrawnFocus<T extends HTMLElement>(key: string) {
  const ref = useRef<T>(null);
  // The element of ours that holds focus: an element taken out of the page is told no blur.
  const holding = useRef<T | null>(null);
  useLayoutEffect(() => {
    const now = ref.current;
    const before = holding.current;
    const dropped = document.activeElement === null || document.activeElement === document.body;
    if (now && before && before !== now && !before.isConnected && dropped) now.focus({ preventScroll: true });
  }, [key]);
  return {
    ref,
    onFocus: (e: FocusEvent<T>) => {
      holding.current = e.currentTarget;
    },
    onBlur: (e: FocusEvent<T>) => {
      if (e.currentTarget.isConnected && !windowBlur(e)) holding.current = null;
    },
  };
}
