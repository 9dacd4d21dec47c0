// A field reached by Tab is brought wholly into view, its focus ring too: above the navigation's bar and inside its
// dialog's visible box. WebKit scrolls only far enough to show a text field's caret, which left fields under the bar or cut at
// a dialog body's edge. A text field focused by a press is brought into view once the press ends, so that the release
// and its click land where the press did.
import { useEffect } from "react";
import { scrolls, visibleBox } from "./visibleBox";

const FIELDS = "input:not([type=hidden]), textarea, select, [role=combobox]";
/** Fields focused by a press that are brought into view after it: those typed into. A drop-down's popup or list
 * opens at the press, and is not moved away from. */
const TYPED_INTO = "input:not([type=hidden]):not([type=checkbox]):not([type=radio]), textarea";
/** Room kept around the field for its focus ring (2 px wide, 2 px off). */
const RING_PX = 6;

/** How far to scroll so that [from, to] lies inside [min, max], the start kept in view first. */
function shortfall(from: number, to: number, min: number, max: number): number {
  if (to > max) return Math.min(to - max, from - min);
  if (from < min) return from - min;
  return 0;
}

/** Scrolls el's scrolling boxes, nearest first, until el and its ring are in view where they can be. */
export function bringIntoView(el: Element) {
  const box = visibleBox(el);
  const r = el.getBoundingClientRect();
  let dy = shortfall(r.top - RING_PX, r.bottom + RING_PX, box.top, box.bottom);
  let dx = shortfall(r.left - RING_PX, r.right + RING_PX, box.left, box.right);
  for (let at = el.parentElement; at && (Math.abs(dy) >= 1 || Math.abs(dx) >= 1); at = at.parentElement) {
    if (!scrolls(at)) continue;
    const { scrollTop, scrollLeft } = at;
    at.scrollTop += dy;
    at.scrollLeft += dx;
    dy -= at.scrollTop - scrollTop;
    dx -= at.scrollLeft - scrollLeft;
  }
}

export function useFocusInView() {
  useEffect(() => {
    let pressed = false;
    let waiting: Element | null = null;
    // Only a move the person made by Tab brings a field into view: focus handed back by the page (a control that
    // moved as a list grew, a dialog closing) leaves the page where the person was reading.
    let tabbed = false;
    const onFocus = (e: FocusEvent) => {
      const el = e.target;
      const byTab = tabbed;
      tabbed = false;
      if (!(el instanceof Element) || !el.matches(FIELDS)) return;
      if (pressed) {
        if (el.matches(TYPED_INTO)) waiting = el;
      } else if (byTab) {
        bringIntoView(el);
      }
    };
    const onKey = (e: KeyboardEvent) => {
      tabbed = e.key === "Tab";
    };
    const onPress = () => {
      pressed = true;
    };
    const onRelease = () => {
      pressed = false;
      const el = waiting;
      waiting = null;
      // After the click the release makes, on the element the press was on.
      if (el) requestAnimationFrame(() => el === document.activeElement && bringIntoView(el));
    };
    document.addEventListener("focusin", onFocus);
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("pointerup", onRelease, true);
    document.addEventListener("pointercancel", onRelease, true);
    return () => {
      document.removeEventListener("focusin", onFocus);
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("pointerup", onRelease, true);
      document.removeEventListener("pointercancel", onRelease, true);
    };
  }, []);
}
