// A table of any length that draws only the rows in view, over a space as tall as every row (see listWindow),
// inside the page's own scroller (see usePageScroll): a million drawn rows would hold gigabytes and freeze the page.
// Rows are of one height, the tallest one drawn so far. The row that holds the table's focus stop is always drawn,
// out of sight when it is out of view, so that focus stays in the table while the page scrolls elsewhere, and it is
// brought into view when it changes.
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { clampTop, inView, spaceHeight, topShowing, type Extent } from "./listWindow";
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
  // A new focus row comes into view: left where it is when it is wholly in sight, else the list moves as little as
  // it can (and the space comes to the scroller's top when it started below it). Drawn rows can measure a little
  // taller than the rows counted, so the move is checked on the rows drawn and put right, a few times at most.
  const shownFor = useRef(current);
  const tries = useRef(0);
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
    const r = tr.getBoundingClientRect();
    const view = scroller.getBoundingClientRect();
    const from = Math.max(view.top, space.current?.querySelector("thead")?.getBoundingClientRect().bottom ?? view.top);
    const to = Math.min(view.bottom, window.innerHeight);
    const by = r.top < from - 0.5 ? r.top - from : r.bottom > to + 0.5 ? r.bottom - to : 0;
    if (by === 0) tries.current = 0;
    else place(spaceAt() < 0 ? topShowing(current, 0, extent) : clampTop(top + by, extent));
  });

  const rows = [];
  if (count > 0 && current < first) rows.push(row(current, size.row, true));
  for (let i = first; i <= last && count > 0; i++) rows.push(row(i, size.row, false));
  if (count > 0 && current > last && current < count) rows.push(row(current, size.row, true));
  return (
    <div className={`${className} table-wrap--window`}>
      <div ref={space} className="table-space" style={{ height: size.head + spaceHeight(extent) }}>
        <table className={tableClass} aria-rowcount={count + 1} style={{ top: Math.max(0, at) }} {...grid}>
          {head}
          <tbody>{rows}</tbody>
        </table>
      </div>
    </div>
  );
}
