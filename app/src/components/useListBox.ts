// The open list of a drop-down drawn by the page (PickerList) as its control keeps it: the entry marked, the list's
// top and whether it opens above the control, and focus kept on the control through a press on the list's scroll
// bar. Home's proxy picker, the list page's group filter and the group fields' suggestions share it.
import { useRef, useState } from "react";
import { clampTop, topShowing, type Extent } from "./listWindow";

/** The open list: the entry it marks (-1 for none), its own top (see listWindow) and whether it opens upwards. */
export interface Shown {
  active: number;
  top: number;
  up: boolean;
}

/** A list of count entries of rowPx each, viewRows of them in view; onLeave follows focus leaving the control. */
export function useListBox<T extends HTMLElement>(count: number, rowPx: number, viewRows: number, onLeave?: () => void) {
  const control = useRef<T>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  // Set while a press inside the list (its scroll bar) takes the focus away for a moment.
  const keepFocus = useRef(false);
  const extent: Extent = { count, row: rowPx, view: Math.min(count, viewRows) * rowPx };

  /** Opens the list marking active from top: above the control where there is more room there and too little below. */
  const openAt = (active: number, top: number) => {
    const box = control.current?.getBoundingClientRect();
    const below = box ? window.innerHeight - box.bottom : Infinity;
    setShown({ active, top, up: below < extent.view + 8 && (box?.top ?? 0) > below });
  };
  const close = () => setShown(null);
  /** Marks the entry nearest index on the open list, brought into view. */
  const mark = (index: number) => {
    const at = Math.min(Math.max(0, index), count - 1);
    setShown((s) => s && { ...s, active: at, top: topShowing(at, s.top, extent) });
  };
  const onBlur = () => {
    if (keepFocus.current) control.current?.focus({ preventScroll: true });
    else {
      close();
      onLeave?.();
    }
    keepFocus.current = false;
  };
  /** What PickerList is given beside its entries. */
  const list = {
    extent,
    onTop: (top: number) => setShown((s) => s && { ...s, top: clampTop(top, extent) }),
    onWheel: (by: number) => setShown((s) => s && { ...s, top: clampTop(s.top + by, extent) }),
    onHover: (index: number) => setShown((s) => (s && s.active !== index ? { ...s, active: index } : s)),
    onPress: (onEntry: boolean) => {
      if (onEntry) return;
      keepFocus.current = true;
      document.addEventListener("mouseup", () => (keepFocus.current = false), { once: true, capture: true });
    },
  };
  return { control, shown, setShown, extent, openAt, close, mark, onBlur, list };
}
