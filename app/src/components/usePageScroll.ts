// A list drawn only where it is seen (see listWindow) inside the page's own scroller, not a box of its own: the
// scroller's keys then move the rows as soon as the page opens. The list's space stands in the scroller's content;
// while it fills the scroller's view, its scroll position there picks the list's top. Where the space stands for a
// longer list, the wheel and the keys that scroll by lines and views move the list by their own amounts instead,
// since a pixel of the space moves many rows; past the space's ends they scroll the page as usual. End and Home go
// to the page's ends.
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { MAX_SPACE_PX, clampTop, scrollAt, spaceHeight, topAt, type Extent } from "./listWindow";
import { wheelPx } from "./useWindowScroll";

/** The nearest ancestor that scrolls, else the document's scroller. */
export function scrollParent(el: Element | null): HTMLElement {
  for (let at = el?.parentElement ?? null; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return (document.scrollingElement ?? document.documentElement) as HTMLElement;
}

/** Where focus stands the key belongs to the control, not to the page's scrolling. */
const OWN_KEYS = "input, select, textarea, [contenteditable], dialog, [role=grid] tbody";
const PRESSED = "button, a[href], summary";
const LINE_PX = 40;

/** How far the space's top is above the scroller's top edge (negative while the space starts below it). */
function spaceScroll(scroller: HTMLElement, space: HTMLElement): number {
  const view = scroller === document.scrollingElement ? 0 : scroller.getBoundingClientRect().top + scroller.clientTop;
  return view - space.getBoundingClientRect().top;
}

export function usePageScroll(
  space: RefObject<HTMLElement | null>,
  extent: Extent,
  top: number,
  setTop: (top: number) => void,
) {
  // Found once the space is on the page (its scroller does not change while it stays there).
  const found = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (!found.current && space.current) found.current = scrollParent(space.current);
  }, [space]);
  // How far the space scrolls in its scroller: the list's top follows it over this range.
  const range = Math.max(0, spaceHeight(extent) - extent.view);
  const scroll = scrollAt(top, extent);
  // The scroller's position this list last set, so that its own scroll event is not taken for the person's; and
  // whether the top was moved here (only then does the scroller follow the top).
  const placed = useRef(-1);
  const toPlace = useRef(false);
  useLayoutEffect(() => {
    const el = space.current;
    const scroller = found.current;
    if (!scroller || !el || !toPlace.current) return;
    toPlace.current = false;
    const by = scroll - spaceScroll(scroller, el);
    if (Math.abs(by) >= 1) scroller.scrollTop += by;
    placed.current = scroller.scrollTop;
  }, [space, scroll, top]);

  const latest = useRef({ extent, top, range, setTop });
  useLayoutEffect(() => {
    latest.current = { extent, top, range, setTop };
  });

  useEffect(() => {
    const el = space.current;
    const scroller = found.current;
    if (!scroller || !el) return;
    const target: HTMLElement | Window = scroller === document.scrollingElement ? window : scroller;
    const filling = () => {
      const at = spaceScroll(scroller, el);
      return at >= 0 && at <= latest.current.range;
    };
    /** Moves the list by px; false at its ends, where the page scrolls instead. */
    const shift = (px: number) => {
      const { extent: e, top: now, setTop: set } = latest.current;
      const next = clampTop(now + px, e);
      if (next === now) return false;
      toPlace.current = true;
      set(next);
      return true;
    };
    const onScroll = () => {
      if (Math.abs(scroller.scrollTop - placed.current) < 1) return;
      placed.current = -1;
      const { extent: e, range: r, setTop: set } = latest.current;
      set(topAt(Math.min(Math.max(0, spaceScroll(scroller, el)), r), e));
    };
    const scaled = () => {
      const e = latest.current.extent;
      return e.count * e.row > MAX_SPACE_PX;
    };
    const onWheel = (ev: WheelEvent) => {
      if (!scaled() || !filling() || ev.ctrlKey) return;
      if (shift(wheelPx(ev, latest.current.extent))) ev.preventDefault();
    };
    // The scrolling keys, wherever focus stands in the page but on a control that uses them: not every engine
    // scrolls the page's scroller from a focused heading.
    const onKey = (ev: KeyboardEvent) => {
      if (ev.altKey || ev.ctrlKey || ev.metaKey || ev.defaultPrevented) return;
      const at = ev.target instanceof Element ? ev.target : null;
      if (at?.closest(OWN_KEYS) || (ev.key === " " && at?.closest(PRESSED))) return;
      if (ev.key === "End" || ev.key === "Home") {
        ev.preventDefault();
        scroller.scrollTop = ev.key === "End" ? scroller.scrollHeight : 0;
        return;
      }
      const page = scroller.clientHeight * 0.875;
      const by: Record<string, number> = { ArrowUp: -LINE_PX, ArrowDown: LINE_PX, PageUp: -page, PageDown: page, " ": ev.shiftKey ? -page : page };
      if (!(ev.key in by)) return;
      ev.preventDefault();
      if (!(scaled() && filling() && shift(by[ev.key]))) scroller.scrollBy({ top: by[ev.key] });
    };
    // A list drawn where the page was scrolled down already (a page size chosen at the page's end) starts at its
    // first row, in view.
    const start = spaceScroll(scroller, el);
    if (start > 0) {
      scroller.scrollTop -= start;
      placed.current = scroller.scrollTop;
    }
    target.addEventListener("scroll", onScroll, { passive: true });
    scroller.addEventListener("wheel", onWheel, { passive: false });
    scroller.addEventListener("keydown", onKey);
    return () => {
      target.removeEventListener("scroll", onScroll);
      scroller.removeEventListener("wheel", onWheel);
      scroller.removeEventListener("keydown", onKey);
    };
  }, [space]);

  /** Shows the list from next, the scroller following (also when the top stays but the space is not at the
   * scroller's top). */
  const place = (next: number) => {
    if (next !== top) {
      toPlace.current = true;
      setTop(next);
      return;
    }
    const el = space.current;
    const scroller = found.current;
    const by = scroller && el ? scroll - spaceScroll(scroller, el) : 0;
    if (scroller && Math.abs(by) >= 1) {
      scroller.scrollTop += by;
      placed.current = scroller.scrollTop;
    }
  };
  /** Where the space stands in the scroller now. */
  const at = () => {
    const scroller = found.current;
    return scroller && space.current ? spaceScroll(scroller, space.current) : 0;
  };
  return { scroller: found, scroll, place, at };
}
