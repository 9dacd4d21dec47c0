// The open list of a drop-down drawn by the page (Home's proxy picker, the list page's group filter, the group
// fields' suggestions): only the entries in view are drawn, each read when it is shown, over a space as tall as the
// whole list (see listWindow); each entry whole, wrapped onto as many lines as it needs. The entry marked by the keys
// is always drawn, in view or not, so that the control's active descendant exists. Where the list stands is its
// control's (useListBox). And the closed drop-down's value, its shown entry alone.
import { useLayoutEffect, useRef, useState } from "react";
import { inView, spaceHeight, type Extent } from "./listWindow";
import type { Shown } from "./useListBox";
import { useWindowScroll } from "./useWindowScroll";

/** An entry of the list by its place: its element's id and its text. */
export type EntryAt = (index: number) => { id: string; label: string };

/** What assistive technology reads of entry index of a list of count: its element's id, role, place and whether it
 * is the marked one. */
function optionAttributes(id: string, index: number, count: number, marked: boolean) {
  return { id, role: "option", "aria-selected": marked, "aria-posinset": index + 1, "aria-setsize": count };
}

/** The closed picker's value as a list of its one entry, the entry it shows, which the button points at as its
 * active descendant, so that a step on the closed picker is heard as one in the open list; its text is the value
 * seen, said once. It lives inside the button, whose layout is contained: beside it, each step laid out the page
 * (60 ms a key at a million proxies). Each entry is an element of its own: one element renamed from step to step was
 * now and then reported unfocused. */
export function MarkedList({ id, labelledBy, count, index, entry, tailFrom = 0 }: {
  id: string;
  labelledBy: string;
  count: number;
  index: number;
  entry: EntryAt;
  /** Where the tail kept whole starts, the head cut where the button is too narrow (0: the end cut). */
  tailFrom?: number;
}) {
  const shown = entry(index);
  const cut = tailFrom > 0 && tailFrom < shown.label.length;
  return (
    <span id={id} role="listbox" aria-labelledby={labelledBy} className="picker__value">
      {cut ? (
        // Its parts go in the text's own direction: a name in Latin letters reads head first in a right-to-left page.
        <span key={shown.id} {...optionAttributes(shown.id, index, count, true)} aria-label={shown.label} dir="auto">
          <CutText text={shown.label} tailFrom={tailFrom} />
        </span>
      ) : (
        <span key={shown.id} {...optionAttributes(shown.id, index, count, true)}>
          {shown.label}
        </span>
      )}
    </span>
  );
}

/** text on one line, cut in its middle where it is too long for its box (the .picker__value around it): the tail
 * from tailFrom kept whole (while it fits), the head shortened with an ellipsis. Both parts stay inline, so that the
 * text reads as one, with no break between them. */
export function CutText({ text, tailFrom }: { text: string; tailFrom: number }) {
  const head = useRef<HTMLSpanElement>(null);
  const tail = useRef<HTMLSpanElement>(null);
  const [room, setRoom] = useState<number | undefined>(undefined);
  useLayoutEffect(() => {
    const box = head.current?.closest(".picker__value");
    if (!box) return;
    const measure = () => setRoom(Math.max(0, box.clientWidth - (tail.current?.getBoundingClientRect().width ?? 0)));
    measure();
    const seen = new ResizeObserver(measure);
    seen.observe(box);
    return () => seen.disconnect();
  }, [text, tailFrom]);
  return (
    <>
      <span ref={head} className="picker__cut-head" style={{ maxWidth: room }}>
        {text.slice(0, tailFrom)}
      </span>
      <span ref={tail} className="picker__cut-tail">
        {text.slice(tailFrom)}
      </span>
    </>
  );
}

export function PickerList({ id, labelledBy, name, extent, shown, chosenIndex, entry, onTop, onWheel, onHover, onChoose, onPress }: {
  id: string;
  /** The list's name: the element that names it, or a text. */
  labelledBy?: string;
  name?: string;
  extent: Extent;
  /** The marked entry (-1 for none), the list's top and where it stands. */
  shown: Shown;
  chosenIndex: number;
  entry: EntryAt;
  /** The list scrolled by the person to a new top. */
  onTop: (top: number) => void;
  /** The wheel turned by so many px where the space stands for a longer list. */
  onWheel: (by: number) => void;
  onHover: (index: number) => void;
  onChoose: (index: number) => void;
  /** A press in the list, on an entry or elsewhere (its scroll bar). */
  onPress: (onEntry: boolean) => void;
}) {
  const { active, top, up, shift, width } = shown;
  const { box, scroll, onScroll } = useWindowScroll<HTMLDivElement>(extent, top, onTop, onWheel);

  const { first, last, at } = inView(top, scroll, extent);
  const option = (index: number, away = false) => {
    const { id: optionId, label } = entry(index);
    return (
      <div
        key={away ? "away" : index}
        {...optionAttributes(optionId, index, extent.count, index === active)}
        className={`picker__opt${index === active ? " is-active" : ""}${index === chosenIndex ? " is-chosen" : ""}${away ? " picker__opt--away" : ""}`}
        style={{ height: extent.row }}
        // The list opening or scrolling under a still pointer is no hover: WebKit tells of it as a move without
        // movement, which marked the entry under the pointer in place of the one the keys had marked.
        onMouseMove={(e) => (e.movementX !== 0 || e.movementY !== 0) && onHover(index)}
        onClick={() => onChoose(index)}
      >
        <span className="picker__text">{label}</span>
      </div>
    );
  };
  const rows = [];
  for (let i = first; i <= last; i++) rows.push(option(i));

  return (
    <div
      ref={box}
      id={id}
      role="listbox"
      aria-labelledby={labelledBy}
      aria-label={name}
      className={`picker__list${up ? " picker__list--up" : ""}`}
      style={{
        height: extent.view + 2,
        maxWidth: width > 0 ? width : undefined,
        transform: shift !== 0 ? `translateX(${shift}px)` : undefined,
      }}
      onScroll={onScroll}
      onMouseDown={(e) => {
        const onEntry = (e.target as Element).closest("[role=option]") !== null;
        if (onEntry) e.preventDefault();
        onPress(onEntry);
      }}
    >
      <div className="picker__space" style={{ height: spaceHeight(extent) }} role="presentation">
        <div className="picker__rows" style={{ transform: `translateY(${at}px)` }} role="presentation">
          {rows}
        </div>
        {active >= 0 && (active < first || active > last) && option(active, true)}
      </div>
    </div>
  );
}
