// The button and list of a drop-down drawn by the page (its state: useDropDown). The closed drop-down shows its entry
// as a list of its own (MarkedList), so that a step on it is heard as one in the open list; that entry is the only
// copy of the value, said once.
import type { ButtonHTMLAttributes } from "react";
import { MarkedList, PickerList } from "./PickerList";
import type { DropDownState } from "./useDropDown";

type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "id" | "value" | "role" | "type" | "className" | "children">;

/** drop's button showing text, with value as its own, and the open list below it; button's props go over drop's
 * handlers. */
export function DropDown({ drop, value, text, ...button }: ButtonProps & { drop: DropDownState; value: string | number; text: string }) {
  const { id, entry, tailFrom, closedIndex, shown, open, current, pointed, control, extent, list } = drop;
  const labelledBy = `${id}-label`;
  const listId = `${id}-list`;
  const markedId = `${id}-marked`;
  const closedMark = !open && current >= 0;
  return (
    <>
      <button
        ref={control}
        type="button"
        id={id}
        className="input picker__button"
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : closedMark ? markedId : undefined}
        aria-activedescendant={pointed}
        value={value}
        onMouseDown={drop.onMouseDown}
        onKeyDown={drop.onKeyDown}
        onBlur={drop.onBlur}
        {...button}
      >
        {closedMark ? (
          <MarkedList id={markedId} labelledBy={labelledBy} count={extent.count} index={current} entry={entry}
            tailFrom={tailFrom?.(current) ?? 0} />
        ) : (
          <span className="picker__value">{text}</span>
        )}
      </button>
      {shown && (
        <PickerList
          id={listId}
          labelledBy={labelledBy}
          shown={shown}
          chosenIndex={closedIndex}
          entry={entry}
          onChoose={drop.choose}
          {...list}
        />
      )}
    </>
  );
}
