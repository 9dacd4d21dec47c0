// The part of the window where an element can be seen: inside every box around it that clips what overflows (a
// dialog's body, the dialog, the main area), inside the window, above the navigation where it lies over the page's
// foot as a bar (narrow windows), and below its table's head (which sticks to the top of the page as it scrolls). A
// dialog stands above that bar and the page.

export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/** The navigation drawn as a bar over the page's foot. */
const BOTTOM_BAR = ".nav";
/** The toasts that stay (not those on their way out), over the page's foot or its top. */
const TOASTS = ".toast:not(.is-leaving)";

function clips(el: Element): boolean {
  const style = getComputedStyle(el);
  return style.overflowX !== "visible" || style.overflowY !== "visible";
}

/** How many window px one of el's own px is drawn as, across and down: more or less than one while a transform
 * around el scales it (a dialog growing in). Boxes measured on screen hold the transform, el's client sizes do not.
 * Its layout sizes are whole px: a difference of one px at most is their rounding, not a transform. */
export function drawnScale(el: Element, r: DOMRect = el.getBoundingClientRect()): { x: number; y: number } {
  if (!(el instanceof HTMLElement)) return { x: 1, y: 1 };
  const ratio = (drawn: number, laid: number) => (laid > 0 && Math.abs(drawn - laid) > 1 ? drawn / laid : 1);
  return { x: ratio(r.width, el.offsetWidth), y: ratio(r.height, el.offsetHeight) };
}

/** The box inside el's border and scroll bars, as drawn. */
function innerBox(el: Element): Box {
  const r = el.getBoundingClientRect();
  const scale = drawnScale(el, r);
  const top = r.top + el.clientTop * scale.y;
  const left = r.left + el.clientLeft * scale.x;
  // A scroll bar on the inline start (right to left) stands beside the content, not inside clientWidth.
  const barLeft = getComputedStyle(el).direction === "rtl" ? r.width - (el.clientLeft * 2 + el.clientWidth) * scale.x : 0;
  const start = left + Math.max(0, barLeft);
  return { top, bottom: top + el.clientHeight * scale.y, left: start, right: start + el.clientWidth * scale.x };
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

/** The bottom of the head of el's table, where el is in its body; else none. */
function belowTableHead(el: Element): number {
  const head = el.closest("tbody")?.closest("table")?.tHead;
  return head ? head.getBoundingClientRect().bottom : 0;
}

/** Where el's content can be seen: the window cut by every clipping box around el and by the bottom bar. */
export function visibleBox(el: Element): Box {
  const top = Math.max(0, belowTableHead(el));
  let box: Box = { top, bottom: aboveBottomBar(el), left: 0, right: document.documentElement.clientWidth || window.innerWidth };
  for (let at = el.parentElement; at && at !== document.documentElement && at !== document.body; at = at.parentElement) {
    if (clips(at)) box = intersect(box, innerBox(at));
    // A modal dialog stands above the page: nothing around it clips it.
    if (at instanceof HTMLDialogElement && at.open) break;
  }
  return box;
}

/** Where el's content can be seen inside the scrolling box at, as at scrolls it: at's own visible box inside its
 * borders, cut by the bottom bar and by el's table's head. Boxes between el and at that clip without scrolling move
 * with el, so scrolling at changes nothing of what they show. */
export function seenIn(at: Element, el: Element): Box {
  const box = intersect(visibleBox(at), innerBox(at));
  return { ...box, top: Math.max(box.top, belowTableHead(el)), bottom: Math.min(box.bottom, aboveBottomBar(el)) };
}

/** box without the toasts that stand over el's column: those in its lower half raise its bottom above them, those
 * in its upper half lower its top below them. A modal dialog stands above the toasts. */
export function clearOfToasts(el: Element, box: Box): Box {
  if (el.closest("dialog")) return box;
  const r = el.getBoundingClientRect();
  const middle = (box.top + box.bottom) / 2;
  let clear = box;
  for (const toast of document.querySelectorAll(TOASTS)) {
    const t = toast.getBoundingClientRect();
    if (t.height === 0 || t.right <= r.left || t.left >= r.right) continue;
    if (t.top >= middle) clear = { ...clear, bottom: Math.min(clear.bottom, t.top) };
    else clear = { ...clear, top: Math.max(clear.top, t.bottom) };
  }
  return clear;
}

/** Whether el scrolls its content (and so can bring what it holds into view). */
export function scrolls(el: Element): boolean {
  const style = getComputedStyle(el);
  const y = style.overflowY === "auto" || style.overflowY === "scroll";
  const x = style.overflowX === "auto" || style.overflowX === "scroll";
  return (y && el.scrollHeight > el.clientHeight) || (x && el.scrollWidth > el.clientWidth);
}
