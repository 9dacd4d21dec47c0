// The scroll box of a list drawn only where it is seen (see listWindow): the box scrolls to where the list's top
// puts it, the person's scrolling moves the top, and where the space stands for a longer list the wheel moves the
// list by its own amounts, since a pixel of that box's scroll bar moves many entries.
import { useEffect, useLayoutEffect, useRef } from "react";
import { MAX_SPACE_PX, scrollAt, topAt, type Extent } from "./listWindow";

/** How far a turn of the wheel goes, in px of the list. */
export function wheelPx(e: WheelEvent, { row, view }: Extent): number {
  const unit = e.deltaMode === WheelEvent.DOM_DELTA_LINE ? row : e.deltaMode === WheelEvent.DOM_DELTA_PAGE ? view : 1;
  return e.deltaY * unit;
}

/** Gives the box's ref, its scroll position for top and the handler of its scroll events. */
export function useWindowScroll<T extends HTMLElement>(
  extent: Extent,
  top: number,
  /** The box scrolled by the person to a new top. */
  onTop: (top: number) => void,
  /** The wheel turned by so many px where the space stands for a longer list. */
  onWheel: (by: number) => void,
) {
  const box = useRef<T>(null);
  const scroll = scrollAt(top, extent);
  // The scroll position this box last set itself, so that its own scroll event is not taken for the person's.
  const placed = useRef(-1);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    if (Math.abs(el.scrollTop - scroll) >= 1) el.scrollTop = scroll;
    placed.current = el.scrollTop;
  }, [scroll]);

  // Not through React, whose wheel listener cannot keep the page from scrolling.
  const scaled = extent.count * extent.row > MAX_SPACE_PX;
  const wheel = useRef(onWheel);
  useLayoutEffect(() => {
    wheel.current = onWheel;
  });
  useEffect(() => {
    const el = box.current;
    if (!el || !scaled) return;
    const turn = (e: WheelEvent) => {
      e.preventDefault();
      wheel.current(wheelPx(e, { count: 0, row: extent.row, view: extent.view }));
    };
    el.addEventListener("wheel", turn, { passive: false });
    return () => el.removeEventListener("wheel", turn);
  }, [scaled, extent.row, extent.view]);

  const onScroll = () => {
    const at = box.current?.scrollTop ?? 0;
    if (Math.abs(at - placed.current) >= 1) onTop(topAt(at, extent));
  };
  return { box, scroll, onScroll };
}
