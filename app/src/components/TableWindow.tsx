// A table of any length that draws only the rows in view, over a space as tall as every row (see listWindow),
// inside the page's own scroller (see usePageScroll): a million drawn rows would hold gigabytes and freeze the page.
// Rows are of one height, the tallest one drawn so far. The row that holds the table's focus stop is always drawn,
// out of sight when it is out of view, so that focus stays in the table while the page scrolls elsewhere, and it is
// brought into view when it changes and whenever focus comes into it (useFocusInView tells the table, as moving the
// page's scroller by pixels would move a long list by many rows).
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { clampTop, inView, spaceHeight, topShowing, type Extent } from "./listWindow";
import { REVEAL_EVENT, scrollToShow } from "./useFocusInView";
import { usePageScroll } from "./usePageScroll";

const FIRST_ROW_PX = 56;
const FIRST_VIEW_PX = 600;

export function TableWindow({ count, className, tableClass, head, row, current, grid }: {
  count: number;
  className: string;
  tableClass: string;
  /** The caption and head of the table. */
  head: ReactNode;
  /** The row at index, as tall as height; held: drawn out of sight. */
  row: (index: number, height: number, held: boolean) => ReactNode;
  /** The row that holds the focus stop. */
  current: number;
  /** The table's attributes and handlers for keyboard use. */
  grid: Record<string, unknown>;
}) {
  const [size, setSize] = useState({ row: FIRST_ROW_PX, head: 0, view: FIRST_VIEW_PX });
  const extent: Extent = { count, row: size.row, view: size.view };
  // The top in rows, so that the same row stays on top when the rows turn out taller than measured so far.
  const [wanted, setWanted] = useState(0);
  const top = clampTop(wanted * size.row, extent);
  const space = useRef<HTMLDivElement>(null);
  const { scroller: scrollerRef, scroll, place, at: spaceAt } = usePageScroll(space, extent, top, (px) => setWanted(px / size.row));

  const measure = useCallback(() => {
    const scroller = scrollerRef.current;
    const table = space.current?.querySelector("table");
    if (!scroller || !table) return;
    let tallest = 0;
    for (const tr of table.tBodies[0]?.rows ?? []) {
      if (!tr.classList.contains("is-held")) tallest = Math.max(tallest, Math.ceil(tr.getBoundingClientRect().height));
    }
    const head = table.tHead?.offsetHeight ?? 0;
    setSize((s) => {
      // A row drawn at the height it was given can measure a border's half more (WebKit): not taller content.
      const row = tallest > s.row + 1 ? tallest : s.row;
      const next = { row, head, view: Math.max(row, scroller.clientHeight - head) };
      return next.row === s.row && next.head === s.head && next.view === s.view ? s : next;
    });
  }, [scrollerRef]);
  useLayoutEffect(measure);
  useLayoutEffect(() => {
    const scroller = scrollerRef.current;
    if (!scroller) return;
    const seen = new ResizeObserver(measure);
    seen.observe(scroller);
    return () => seen.disconnect();
  }, [scrollerRef, measure]);

  const { first, last, at } = inView(top, scroll, extent);
  // The focus row comes into view, its ring too, below the table's head and above the navigation's bar where that
  // lies over the page: left where it is when it is wholly in sight, else the page and then the list move as little
  // as they can. Drawn rows can measure a little taller than the rows counted, so the move is checked on the rows
  // drawn and put right, a few times at most.
  const shownFor = useRef(current);
  const tries = useRef(0);
  const [, setRevealed] = useState(0);
  const wrap = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = wrap.current;
    if (!el) return;
    const again = () => {
      tries.current = 3;
      setRevealed((n) => n + 1);
    };
    el.addEventListener(REVEAL_EVENT, again);
    return () => el.removeEventListener(REVEAL_EVENT, again);
  }, []);
  useLayoutEffect(() => {
    if (shownFor.current !== current) {
      shownFor.current = current;
      tries.current = 3;
    }
    const scroller = scrollerRef.current;
    if (tries.current === 0 || !scroller) return;
    tries.current -= 1;
    const tr = space.current?.querySelector(`tbody tr[data-row="${current}"]:not(.is-held)`);
    if (!tr) {
      place(topShowing(current, spaceAt() < 0 ? 0 : top, extent));
      return;
    }
    const { dy: by } = scrollToShow(scroller, tr);
    if (Math.abs(by) < 0.5) {
      tries.current = 0;
      return;
    }
    // While the space starts below the scroller's top, the page above it moves by pixels; past that, the list.
    const below = spaceAt() < 0;
    if (below && by + spaceAt() <= 0) {
      scroller.scrollTop += by;
      tries.current = 0;
      return;
    }
    const to = clampTop(below ? by + spaceAt() : top + by, extent);
    // A move that changes nothing (the list at its end) ends the tries: a later scroll is the person's own.
    if (to === top) tries.current = 0;
    place(to);
  });

  const rows = [];
  if (count > 0 && current < first) rows.push(row(current, size.row, true));
  for (let i = first; i <= last && count > 0; i++) rows.push(row(i, size.row, false));
  if (count > 0 && current > last && current < count) rows.push(row(current, size.row, true));
  return (
    <div ref={wrap} className={`${className} table-wrap--window`} data-reveals-own="">
      <div ref={space} className="table-space" style={{ height: size.head + spaceHeight(extent) }}>
        <table className={tableClass} aria-rowcount={count + 1} style={{ top: Math.max(0, at) }} {...grid}>
          {head}
          <tbody>{rows}</tbody>
        </table>
      </div>
    </div>
  );
}
