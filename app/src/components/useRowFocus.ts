// A table's rows as one stop of the Tab key (a grid with a roving focus stop): the arrows, Page Up/Down, Home and End
// move focus from row to row, also to rows not drawn yet; Right and Left step through the controls of the focused
// row, Escape goes back to the row; Space on a row ticks its checkbox. The controls inside the rows are left out of
// the Tab order by their owner (tabIndex -1).
import { useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type RefObject } from "react";
import { scrollParent } from "./usePageScroll";

const CONTROLS = "input, button, a[href], select";

/** The row index of the element, from its row's data-row. */
function rowOf(el: Element | null): number | null {
  const tr = el?.closest("tr[data-row]");
  return tr ? Number(tr.getAttribute("data-row")) : null;
}

/** Rows are counted from 0 in data-row; windowed: the table draws only the rows in view and brings the focus row
 * into view itself. */
export function useRowFocus(table: RefObject<HTMLElement | null>, count: number, windowed: boolean) {
  const [chosen, setChosen] = useState(0);
  const current = Math.min(Math.max(chosen, 0), Math.max(0, count - 1));
  // The row to focus once it is drawn.
  const pending = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (pending.current === null) return;
    const tr = table.current?.querySelector<HTMLElement>(`tbody tr[data-row="${pending.current}"]`);
    if (!tr) return;
    pending.current = null;
    tr.focus({ preventScroll: windowed });
  });

  const go = (index: number) => {
    const to = Math.min(Math.max(index, 0), count - 1);
    if (to === current) {
      // Already the stop: no change to render, so focus now.
      table.current?.querySelector<HTMLElement>(`tbody tr[data-row="${to}"]`)?.focus({ preventScroll: windowed });
      return;
    }
    pending.current = to;
    setChosen(to);
  };

  /** Rows in a view of the page's scroller, less one so that a step keeps a row of the last view in sight. */
  const view = (tr: HTMLElement) =>
    Math.max(1, Math.floor(scrollParent(tr).clientHeight / Math.max(1, tr.getBoundingClientRect().height)) - 2);

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    const target = e.target as HTMLElement;
    const at = rowOf(target);
    if (at === null || e.altKey || e.metaKey) return;
    const tr = target.closest<HTMLElement>("tr[data-row]")!;
    const onRow = target === tr;
    const controls = [...tr.querySelectorAll<HTMLElement>(CONTROLS)];
    const moves: Record<string, () => number> = {
      ArrowDown: () => at + 1,
      ArrowUp: () => at - 1,
      PageDown: () => at + view(tr),
      PageUp: () => at - view(tr),
      Home: () => 0,
      End: () => count - 1,
    };
    if (e.key in moves && !(e.ctrlKey && !(e.key === "Home" || e.key === "End"))) {
      e.preventDefault();
      go(moves[e.key]());
    } else if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
      const step = (e.key === "ArrowRight") === (getComputedStyle(tr).direction !== "rtl") ? 1 : -1;
      const next = onRow ? (step > 0 ? 0 : -1) : controls.indexOf(target) + step;
      e.preventDefault();
      if (next >= 0 && next < controls.length) controls[next].focus();
      else if (next < 0) tr.focus();
    } else if (e.key === "Escape" && !onRow) {
      e.preventDefault();
      tr.focus();
    } else if (e.key === " " && onRow) {
      e.preventDefault();
      tr.querySelector<HTMLInputElement>("input[type=checkbox]")?.click();
    }
  };

  // A control clicked or focused inside a row makes its row the focus stop.
  const onFocus = (e: FocusEvent<HTMLElement>) => {
    const at = rowOf(e.target);
    if (at !== null && at !== current) setChosen(at);
  };

  return { current, onKeyDown, onFocus };
}
