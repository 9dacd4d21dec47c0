// The part of the window where an element can be seen: inside every box around it that clips what overflows (a
// dialog's body, the dialog, the main area), inside the window, and above the navigation where it lies over the
// page's foot as a bar (narrow windows). A dialog stands above that bar and the page.

export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/** The navigation drawn as a bar over the page's foot. */
const BOTTOM_BAR = ".nav";

function clips(el: Element): boolean {
  const style = getComputedStyle(el);
  return style.overflowX !== "visible" || style.overflowY !== "visible";
}

/** The box inside el's border and scroll bars. */
function innerBox(el: Element): Box {
  const r = el.getBoundingClientRect();
  const top = r.top + el.clientTop;
  const left = r.left + el.clientLeft;
  // A scroll bar on the inline start (right to left) stands beside the content, not inside clientWidth.
  const barLeft = getComputedStyle(el).direction === "rtl" ? r.width - el.clientLeft * 2 - el.clientWidth : 0;
  return { top, bottom: top + el.clientHeight, left: left + Math.max(0, barLeft), right: left + Math.max(0, barLeft) + el.clientWidth };
}

function intersect(a: Box, b: Box): Box {
  return { top: Math.max(a.top, b.top), bottom: Math.min(a.bottom, b.bottom), left: Math.max(a.left, b.left), right: Math.min(a.right, b.right) };
}

/** The bar's top where it lies over the page's foot, else the window's bottom. */
function aboveBottomBar(el: Element): number {
  const bottom = window.innerHeight;
  if (el.closest("dialog")) return bottom;
  const bar = document.querySelector(BOTTOM_BAR);
  if (!bar || getComputedStyle(bar).position !== "fixed") return bottom;
  const r = bar.getBoundingClientRect();
  return r.height > 0 && r.bottom >= bottom - 1 ? Math.min(bottom, r.top) : bottom;
}

/** Where el's content can be seen: the window cut by every clipping box around el and by the bottom bar. */
export function visibleBox(el: Element): Box {
  let box: Box = { top: 0, bottom: aboveBottomBar(el), left: 0, right: document.documentElement.clientWidth || window.innerWidth };
  for (let at = el.parentElement; at && at !== document.documentElement && at !== document.body; at = at.parentElement) {
    if (clips(at)) box = intersect(box, innerBox(at));
    // A modal dialog stands above the page: nothing around it clips it.
    if (at instanceof HTMLDialogElement && at.open) break;
  }
  return box;
}

/** Whether el scrolls its content (and so can bring what it holds into view). */
export function scrolls(el: Element): boolean {
  const style = getComputedStyle(el);
  const y = style.overflowY === "auto" || style.overflowY === "scroll";
  const x = style.overflowX === "auto" || style.overflowX === "scroll";
  return (y && el.scrollHeight > el.clientHeight) || (x && el.scrollWidth > el.clientWidth);
}
