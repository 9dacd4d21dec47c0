// The open list of a drop-down drawn by the page (PickerList) as its control keeps it: the entry marked, the list's
// top, where it stands, and focus kept on the control through a press on the list's scroll bar. Home's proxy picker,
// the list page's group filter and the group fields' suggestions share it.
//
// The list is placed once it is drawn, and again whenever it is drawn anew (its entries narrowed by typing) or the
// page scrolls or the window changes: below the control, or above it where there is more room there and too few
// entries fit below, inside what can be seen (see visibleBox), shifted sideways to stay in it, and as tall as the
// entries that fit there, one at least. Entries wrap onto more lines rather than be cut: the rows grow to the
// tallest entry drawn. The list follows its control as the page scrolls, and closes once the control is no longer
// wholly in view: keys then never act on a list out of sight. Opened by keys, it brings its control into view
// first; opened by a press, it opens where the press was.
import { useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { clampTop, topShowing, type Extent } from "./listWindow";
import { reveal } from "./useFocusInView";
import { drawnScale, visibleBox } from "./visibleBox";

/** The open list: the entry it marks (-1 for none), its own top (see listWindow), and where it stands. */
export interface Shown {
  active: number;
  top: number;
  /** Opens upwards. */
  up: boolean;
  /** Entries in view at most, and one entry's height in px. */
  rows: number;
  row: number;
  /** Moved sideways by so many px, and at most so wide (0: as its style has it), to stay in view. */
  shift: number;
  width: number;
}

/** The gap between the control and its list, and the list's two borders. */
const GAP_PX = 4;
const BORDERS_PX = 2;
/** A row's room above and below its text. */
const ROW_PAD_PX = 8;

/** Where the list goes: rows in view and whether above the control, from the room either side of it. */
export function placeRows(want: number, row: number, below: number, above: number): { rows: number; up: boolean } {
  const fitBelow = Math.floor((below - GAP_PX - BORDERS_PX) / row);
  const fitAbove = Math.floor((above - GAP_PX - BORDERS_PX) / row);
  const up = fitBelow < want && fitAbove > fitBelow;
  return { rows: Math.max(1, Math.min(want, up ? fitAbove : fitBelow)), up };
}

/** How far to move [left, right] sideways to lie inside [min, max] (its start kept in view first). */
function shiftInto(left: number, right: number, min: number, max: number, rtl: boolean): number {
  if (rtl) return right > max ? max - right : left < min ? Math.min(min - left, max - right) : 0;
  return left < min ? min - left : right > max ? Math.max(max - right, min - left) : 0;
}

/** Whether el lies wholly where it can be seen. */
function whollySeen(el: Element): boolean {
  const r = el.getBoundingClientRect();
  const box = visibleBox(el);
  return r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && r.left >= box.left - 1 && r.right <= box.right + 1;
}

/** A list of count entries of rowPx each at least, viewRows of them in view at most; onLeave follows focus leaving
 * the control. */
export function useListBox<T extends HTMLElement>(count: number, rowPx: number, viewRows: number, onLeave?: () => void) {
  const control = useRef<T>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  // Set while a press inside the list (its scroll bar) takes the focus away for a moment.
  const keepFocus = useRef(false);
  const row = shown?.row ?? rowPx;
  const extent: Extent = { count, row, view: Math.min(count, shown?.rows ?? viewRows) * row };
  // The count the rows were last measured for: a new count may let them shrink again.
  const measuredFor = useRef(count);
  // Bumped by a scroll while the list is open, to place it again.
  const [moved, setMoved] = useState(0);

  useLayoutEffect(() => {
    const at = control.current;
    // The open list is the one its control names.
    const list = shown && at ? document.getElementById(at.getAttribute("aria-controls") ?? "") : null;
    if (!shown || !list || !at || !list.matches("[role=listbox]")) return;
    // Rows as tall as the tallest entry drawn needs, growing only while the entries stay the same.
    let tallest = 0;
    for (const text of list.querySelectorAll(".picker__text")) tallest = Math.max(tallest, text.getBoundingClientRect().height);
    const needed = Math.max(rowPx, Math.ceil(tallest + ROW_PAD_PX));
    const nextRow = measuredFor.current === count ? Math.max(shown.row, needed) : needed;
    measuredFor.current = count;

    // Measured in the list's own px: a dialog growing in draws it all smaller for a moment, and a list placed by
    // what was drawn then stood past the dialog's body once it had grown. The scale is the list's across, where it is
    // widest (a transform around it scales both ways alike); the control's own may be pressed smaller.
    const seen = visibleBox(at);
    const c = at.getBoundingClientRect();
    const rect = list.getBoundingClientRect();
    const scale = drawnScale(list, rect).x;
    const { rows, up } = placeRows(Math.min(count, viewRows), nextRow, (seen.bottom - c.bottom) / scale, (c.top - seen.top) / scale);
    // Narrowed to what can be seen first, then moved into it as it then stands.
    const room = Math.floor((seen.right - seen.left) / scale);
    const width = rect.width / scale > room + 0.5 ? room : shown.width;
    const left = rect.left - shown.shift * scale;
    const rtl = getComputedStyle(list).direction === "rtl";
    const by = shiftInto(left, left + rect.width, seen.left, seen.right, rtl) / scale;
    const shift = width !== shown.width ? shown.shift : Math.round(by);
    if (rows === shown.rows && up === shown.up && nextRow === shown.row && shift === shown.shift && width === shown.width) return;

    const e: Extent = { count, row: nextRow, view: Math.min(count, rows) * nextRow };
    const scaled = clampTop((shown.top * nextRow) / shown.row, e);
    const top = shown.active >= 0 ? topShowing(shown.active, scaled, e) : scaled;
    setShown({ ...shown, rows, up, row: nextRow, shift, width, top });
  }, [shown, count, rowPx, viewRows, moved, control]);

  const open = shown !== null;
  useLayoutEffect(() => {
    if (!open) return;
    // Followed at once, before the frame the scroll or resize ends is drawn: a later render drew a frame, and let the
    // page be read, with the list still placed for where the page stood before.
    const again = (e: Event) => {
      if (e.target instanceof Element && e.target.classList.contains("picker__list")) return;
      const at = control.current;
      if (at && !whollySeen(at)) flushSync(() => setShown(null));
      else flushSync(() => setMoved((n) => n + 1));
    };
    // A window grown may give the list back the width it was narrowed from.
    const resized = () => {
      const at = control.current;
      flushSync(() => setShown((s) => (s && at && whollySeen(at) ? { ...s, shift: 0, width: 0 } : null)));
    };
    // A page or dialog that slides in moves its control: placed again where it comes to rest.
    const settled = (e: Event) => {
      const at = control.current;
      if (at && e.target instanceof Element && e.target.contains(at)) flushSync(() => setMoved((n) => n + 1));
    };
    document.addEventListener("scroll", again, true);
    document.addEventListener("animationend", settled, true);
    window.addEventListener("resize", resized);
    return () => {
      document.removeEventListener("scroll", again, true);
      document.removeEventListener("animationend", settled, true);
      window.removeEventListener("resize", resized);
    };
  }, [open]);

  /** Opens the list marking active from top; where it stands follows once it is drawn. Unless a press opens it,
   * its control comes into view first. */
  const openAt = (active: number, top: number, byPress = false) => {
    const at = control.current;
    if (!byPress && at && !whollySeen(at)) reveal(at);
    measuredFor.current = -1;
    setShown({ active, top, up: false, rows: viewRows, row: rowPx, shift: 0, width: 0 });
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
