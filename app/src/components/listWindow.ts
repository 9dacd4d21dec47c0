// Which entries of a long drop-down list are in view, for a list drawn only where it is seen. A browser lays an
// element out only up to some millions of pixels (WebKit and Chromium stop near 2^25), so a longer list scrolls
// over a space of at most MAX_SPACE_PX that stands for the whole of it. "top" is a position in the whole list,
// "scroll" one in that space.

export const MAX_SPACE_PX = 8_000_000;

export interface Extent {
  count: number;
  /** One entry's height in px. */
  row: number;
  /** The height in view in px. */
  view: number;
}

/** The scrolled space's height. */
export function spaceHeight({ count, row }: Extent): number {
  return Math.min(count * row, MAX_SPACE_PX);
}

/** How far the list and its space can scroll. */
function ranges(e: Extent): { list: number; space: number } {
  return { list: Math.max(0, e.count * e.row - e.view), space: Math.max(0, spaceHeight(e) - e.view) };
}

export function clampTop(top: number, e: Extent): number {
  return Math.min(Math.max(0, top), ranges(e).list);
}

/** The list's top at a scroll position of the space. */
export function topAt(scroll: number, e: Extent): number {
  const { list, space } = ranges(e);
  return space === 0 ? 0 : list === space ? scroll : clampTop((scroll * list) / space, e);
}

/** The scroll position of the space that shows the list from top. */
export function scrollAt(top: number, e: Extent): number {
  const { list, space } = ranges(e);
  return list === 0 ? 0 : list === space ? top : (top * space) / list;
}

/** The entries in view from top (first to last), and where the first one sits in the space at scroll. */
export function inView(top: number, scroll: number, e: Extent): { first: number; last: number; at: number } {
  const first = Math.min(Math.floor(top / e.row), Math.max(0, e.count - 1));
  const last = Math.min(e.count - 1, Math.ceil((top + e.view) / e.row) - 1);
  return { first, last, at: scroll - (top - first * e.row) };
}

/** The top that brings entry index wholly into view, moving as little as possible. */
export function topShowing(index: number, top: number, e: Extent): number {
  const y = index * e.row;
  if (y < top) return clampTop(y, e);
  if (y + e.row > top + e.view) return clampTop(y + e.row - e.view, e);
  return top;
}

/** The top that shows entry index in the middle, as far as the ends allow. */
export function topCentring(index: number, e: Extent): number {
  return clampTop(index * e.row - (e.view - e.row) / 2, e);
}
