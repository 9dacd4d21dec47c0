// Focus that comes to an element is brought wholly into view, its focus ring too: above the navigation's bar and
// inside its dialog's visible box. The rule follows focus, whatever moved it: Tab and Shift+Tab (whose key
// WebKitGTK names "Unidentified"), a key of the page (a row's arrows), the page's own script after an action. WebKit
// scrolls only far enough to show a text field's caret, and not at all for focus given without scrolling.
//
// Left where they are: focus coming back to the element that had it (the window taking focus again after a
// drop-down's popup or a file chooser, when the element may have moved far down a grown list), and focus the page
// hands on from an element it took away (a control drawn anew, a closed dialog) unless a key did it: the person
// was reading where the page stands. A field focused by a press is brought into view once the press ends, so that
// the release and its click land where the press did; a drop-down's list opens at the press and is not moved away.
import { useEffect } from "react";
import { clearOfToasts, scrolls, seenIn } from "./visibleBox";

/** Fields focused by a press that are brought into view after it: those typed into. */
const TYPED_INTO = "input:not([type=hidden]):not([type=checkbox]):not([type=radio]), textarea";
/** Room kept around the element beyond its focus ring. */
const MARGIN_PX = 4;
/** The least room kept: a ring 2 px wide and 2 px off. */
const RING_PX = 6;

/** An element marked data-reveals-own brings what it holds into view itself (a table drawn only where it is seen):
 * it is told by this event, whose target is the focused element. */
export const REVEAL_EVENT = "kavrel-reveal";
const REVEALS_OWN = "[data-reveals-own]";

/** How far to scroll so that [from, to] lies inside [min, max], the start kept in view first. */
function shortfall(from: number, to: number, min: number, max: number): number {
  if (to > max) return Math.min(to - max, from - min);
  if (from < min) return from - min;
  return 0;
}

/** How far the element's focus ring reaches outside its box, with room beside it. */
function ringRoom(el: Element): number {
  const style = getComputedStyle(el);
  const ring = style.outlineStyle === "none" ? 0 : parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
  return Math.max(RING_PX, (Number.isFinite(ring) ? ring : 0) + MARGIN_PX);
}

/** How far the scrolling box at must scroll to show el and its ring where at shows it (the start first, where el is
 * taller than that); with besideToasts, where no toast stands over it. */
export function scrollToShow(at: Element, el: Element, besideToasts = false): { dx: number; dy: number } {
  const seen = seenIn(at, el);
  const box = besideToasts ? clearOfToasts(el, seen) : seen;
  const r = el.getBoundingClientRect();
  const room = ringRoom(el);
  return {
    dy: shortfall(r.top - room, r.bottom + room, box.top, box.bottom),
    dx: shortfall(r.left - room, r.right + room, box.left, box.right),
  };
}

/** Scrolls el's scrolling boxes, nearest first, each to show el and its ring where it shows it; none outside the
 * modal dialog el is in, which stands above the page. */
export function bringIntoView(el: Element, besideToasts = false) {
  for (let at = el.parentElement; at; at = at.parentElement) {
    if (at instanceof HTMLDialogElement && at.open) break;
    if (!scrolls(at)) continue;
    const { dx, dy } = scrollToShow(at, el, besideToasts);
    if (Math.abs(dy) >= 1) at.scrollTop += dy;
    if (Math.abs(dx) >= 1) at.scrollLeft += dx;
  }
}

/** Brings el into view, through the element around it that does so itself where there is one. */
export function reveal(el: Element) {
  const own = el.closest(REVEALS_OWN);
  if (own) el.dispatchEvent(new CustomEvent(REVEAL_EVENT, { bubbles: true }));
  else bringIntoView(el);
}

export function useFocusInView() {
  useEffect(() => {
    let pressed = false;
    let waiting: Element | null = null;
    // The element that last took focus, and whether a key is being handled (its default action and what the page
    // does in the same task).
    let last: Element | null = null;
    let keyed = 0;
    const onFocus = (e: FocusEvent) => {
      const el = e.target;
      if (!(el instanceof Element)) return;
      const before = last;
      last = el;
      if (el === before) return;
      if (pressed) {
        if (el.matches(TYPED_INTO)) waiting = el;
        return;
      }
      if (before && !before.isConnected && keyed === 0) return;
      reveal(el);
    };
    const onKey = () => {
      keyed += 1;
      setTimeout(() => (keyed -= 1));
    };
    const onPress = () => {
      pressed = true;
    };
    const onRelease = () => {
      pressed = false;
      const el = waiting;
      waiting = null;
      // After the click the release makes, on the element the press was on.
      if (el) requestAnimationFrame(() => el === document.activeElement && reveal(el));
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
