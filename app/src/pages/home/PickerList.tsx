// The open list of Home's picker: only the entries in view are drawn, each row parsed when it is shown, over a
// space as tall as the whole list (see listWindow). The entry marked by the keys is always drawn, in view or not,
// so that the button's active descendant exists.
import type { ProxyRows } from "../../bridge/proxyRows";
import type { ProxyRow } from "../../bridge/proxyTypes";
import { inView, spaceHeight, type Extent } from "../../components/listWindow";
import { useWindowScroll } from "../../components/useWindowScroll";

export const optionId = (id: number) => `home-proxy-opt-${id}`;

export function PickerList({ id, labelledBy, list, extent, shown, chosenIndex, label, onTop, onWheel, onHover, onChoose, onPress }: {
  id: string;
  labelledBy: string;
  list: ProxyRows;
  extent: Extent;
  shown: { active: number; top: number; up: boolean };
  chosenIndex: number;
  label: (row: ProxyRow) => string;
  /** The list scrolled by the person to a new top. */
  onTop: (top: number) => void;
  /** The wheel turned by so many px where the space stands for a longer list. */
  onWheel: (by: number) => void;
  onHover: (index: number) => void;
  onChoose: (index: number) => void;
  /** A press in the list, on an entry or elsewhere (its scroll bar). */
  onPress: (onEntry: boolean) => void;
}) {
  const { active, top, up } = shown;
  const { box, scroll, onScroll } = useWindowScroll<HTMLDivElement>(extent, top, onTop, onWheel);

  const { first, last, at } = inView(top, scroll, extent);
  const entry = (index: number, away = false) => {
    const row = list.at(index);
    return (
      <div
        key={away ? "away" : index}
        id={optionId(row.id)}
        role="option"
        aria-selected={index === active}
        aria-posinset={index + 1}
        aria-setsize={extent.count}
        className={`picker__opt${index === active ? " is-active" : ""}${index === chosenIndex ? " is-chosen" : ""}${away ? " picker__opt--away" : ""}`}
        style={{ height: extent.row, lineHeight: `${extent.row}px` }}
        onMouseMove={() => onHover(index)}
        onClick={() => onChoose(index)}
      >
        {label(row)}
      </div>
    );
  };
  const rows = [];
  for (let i = first; i <= last; i++) rows.push(entry(i));

  return (
    <div
      ref={box}
      id={id}
      role="listbox"
      aria-labelledby={labelledBy}
      className={`picker__list${up ? " picker__list--up" : ""}`}
      style={{ height: extent.view + 2 }}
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
        {(active < first || active > last) && entry(active, true)}
      </div>
    </div>
  );
}
