// A table of any length in a box of its own that draws only the rows in view, over a space as tall as every row
// (see listWindow): a million drawn rows would hold gigabytes and freeze the page. Rows are of one height, the
// tallest one drawn so far. The keys that scroll a box move the list by rows and views, since where the space
// stands for a longer list a pixel of it moves many rows.
import { useCallback, useLayoutEffect, useState, type KeyboardEvent, type ReactNode } from "react";
import { clampTop, inView, spaceHeight, type Extent } from "./listWindow";
import { useWindowScroll } from "./useWindowScroll";

const FIRST_ROW_PX = 56;
const FIRST_VIEW_PX = 600;

export function TableWindow({ count, className, tableClass, label, head, row }: {
  count: number;
  className: string;
  tableClass: string;
  label: string;
  /** The caption and head of the table. */
  head: ReactNode;
  /** The row at index, as tall as height. */
  row: (index: number, height: number) => ReactNode;
}) {
  const [size, setSize] = useState({ row: FIRST_ROW_PX, head: 0, view: FIRST_VIEW_PX });
  const extent: Extent = { count, row: size.row, view: size.view };
  // The top in rows, so that the same row stays on top when the rows turn out taller than measured so far.
  const [wanted, setWanted] = useState(0);
  const top = clampTop(wanted * size.row, extent);
  const setTop = (px: number) => setWanted(px / size.row);
  const move = (by: number) => setWanted((w) => clampTop(clampTop(w * size.row, extent) + by, extent) / size.row);
  const { box, scroll, onScroll } = useWindowScroll<HTMLDivElement>(extent, top, setTop, move);

  const measure = useCallback(() => {
    const el = box.current;
    const table = el?.querySelector("table");
    if (!el || !table) return;
    let tallest = 0;
    for (const tr of table.tBodies[0]?.rows ?? []) tallest = Math.max(tallest, Math.ceil(tr.getBoundingClientRect().height));
    const head = table.tHead?.offsetHeight ?? 0;
    setSize((s) => {
      // A row drawn at the height it was given can measure a border's half more (WebKit): not taller content.
      const row = tallest > s.row + 1 ? tallest : s.row;
      const next = { row, head, view: Math.max(row, el.clientHeight - head) };
      return next.row === s.row && next.head === s.head && next.view === s.view ? s : next;
    });
  }, [box]);
  useLayoutEffect(measure);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const seen = new ResizeObserver(measure);
    seen.observe(el);
    return () => seen.disconnect();
  }, [box, measure]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const by: Record<string, number> = {
      Home: -Infinity, End: Infinity, PageUp: -extent.view, PageDown: extent.view, ArrowUp: -extent.row, ArrowDown: extent.row,
    };
    if (!(e.key in by)) return;
    e.preventDefault();
    setWanted(Math.abs(by[e.key]) === Infinity ? by[e.key] : clampTop(top + by[e.key], extent) / size.row);
  };

  const { first, last, at } = inView(top, scroll, extent);
  const rows = [];
  for (let i = first; i <= last && count > 0; i++) rows.push(row(i, size.row));
  return (
    <div ref={box} className={`${className} table-wrap--window`} role="region" tabIndex={0} aria-label={label} onScroll={onScroll}
      onKeyDown={onKeyDown}>
      <div className="table-space" style={{ height: size.head + spaceHeight(extent) }}>
        <table className={tableClass} aria-rowcount={count + 1} style={{ top: Math.max(0, at) }}>
          {head}
          <tbody>{rows}</tbody>
        </table>
      </div>
    </div>
  );
}
