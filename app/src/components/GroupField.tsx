// A group's field: any text, with the groups that exist offered in a list of the page's own below it, narrowed to
// those holding what is typed (the combobox and listbox pattern, focus staying in the field). The window's own
// suggestions (a datalist) reach a screen reader as nameless entries without a place, and leave out every group
// longer than the field's limit. Only the entries in view are drawn, so ten thousand groups stay quick.
import { useMemo, useState, type InputHTMLAttributes, type KeyboardEvent } from "react";
import { GROUP_MAX } from "../bridge/listFilter";
import { distinctTailFrom } from "./distinctTail";
import { topShowing } from "./listWindow";
import { CutText, PickerList } from "./PickerList";
import { fold } from "./typeAhead";
import { useFrameLater } from "./useFrameLater";
import { useListBox } from "./useListBox";

const ROW_PX = 36;
const VIEW_ROWS = 8;

/** The names among names that hold text, ignoring case, in their order; all of them for an empty text. */
export function groupsHolding(names: readonly string[], folded: readonly string[], text: string): readonly string[] {
  const wanted = fold(text.trim());
  if (wanted === "") return names;
  const found: string[] = [];
  for (let i = 0; i < names.length; i++) if (folded[i].includes(wanted)) found.push(names[i]);
  return found;
}

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "id" | "value" | "onChange" | "list" | "maxLength" | "role">;

export function GroupField({ id, value, onChange, groups, listLabel, ...input }: InputProps & {
  id: string;
  value: string;
  onChange: (value: string) => void;
  groups: readonly { name: string }[];
  /** The list's name, the field's label. */
  listLabel: string;
}) {
  const listId = `${id}-list`;
  const names = useMemo(() => groups.map((g) => g.name), [groups]);
  const folded = useMemo(() => names.map(fold), [names]);
  const matches = useMemo(() => groupsHolding(names, folded, value), [names, folded, value]);
  const count = matches.length;
  // Out of focus, a value too long for the field shows the tail that tells it apart from the other groups, as the
  // drop-downs show theirs; the field keeps the whole value, which is what a screen reader reads.
  const [focused, setFocused] = useState(false);
  const tailFrom = useMemo(() => {
    if (focused || value === "") return 0;
    const at = names.indexOf(value);
    return at >= 0 ? distinctTailFrom(names, at) : distinctTailFrom([...names, value], names.length);
  }, [focused, names, value]);
  const cut = tailFrom > 0;
  // The open list marks no entry before a key marks one.
  const listBox = useListBox<HTMLInputElement>(count, ROW_PX, VIEW_ROWS);
  const { control, shown, extent, openAt: place, close, mark: moveTo, onBlur, list } = listBox;
  const open = shown !== null && count > 0 && !input.disabled;
  // The list may have shrunk under a mark (the groups read again).
  const active = open ? Math.min(shown.active, count - 1) : -1;
  const optionId = (index: number) => `${id}-opt-${index}`;
  const marked = active >= 0 ? optionId(active) : undefined;
  // Pointed at a frame after the entry is drawn: WebKit tells of an active descendant only once it knows it.
  const pointed = useFrameLater(marked);

  const openAt = (active: number, byPress = false) => place(active, active >= 0 ? topShowing(active, 0, extent) : 0, byPress);
  const choose = (index: number) => {
    close();
    if (index < count) onChange(matches[index]);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || count === 0) return;
    const { key } = e;
    if (e.altKey && key === "ArrowDown") {
      if (!open) openAt(-1);
    } else if (e.altKey && key === "ArrowUp") {
      if (open && active >= 0) choose(active);
      else if (open) close();
      else return;
    } else if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
    else if (key === "ArrowDown") {
      if (!open) openAt(0);
      else moveTo(active + 1);
    } else if (key === "ArrowUp") {
      if (!open) openAt(count - 1);
      else moveTo(active < 0 ? count - 1 : active - 1);
    } else if (open && key === "PageDown") moveTo(active + VIEW_ROWS - 1);
    else if (open && key === "PageUp") moveTo(active - (VIEW_ROWS - 1));
    // With no entry marked, Return only closes the list: it is not the form's submit.
    else if (open && key === "Enter") {
      if (active >= 0) choose(active);
      else close();
    }
    else if (open && key === "Escape") {
      close();
      e.stopPropagation();
    } else {
      if (key === "Tab" || key === "Enter") close();
      return;
    }
    e.preventDefault();
  };

  return (
    <div className="picker picker--wide">
      <input
        {...input}
        ref={control}
        id={id}
        className={`${input.className ?? "input"}${cut ? " group-field--cut" : ""}`}
        maxLength={GROUP_MAX}
        autoComplete="off"
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open ? pointed : undefined}
        value={value}
        onChange={(e) => {
          onChange(e.target.value);
          if (e.target === document.activeElement) openAt(-1);
        }}
        onClick={() => {
          if (!open) openAt(-1, true);
        }}
        onKeyDown={onKeyDown}
        onFocus={(e) => {
          setFocused(true);
          input.onFocus?.(e);
        }}
        onBlur={() => {
          setFocused(false);
          onBlur();
        }}
      />
      {cut && (
        <span className="group-field__shown" aria-hidden="true">
          <span className="picker__value" dir="auto">
            <CutText text={value} tailFrom={tailFrom} />
          </span>
        </span>
      )}
      {open && (
        <PickerList
          id={listId}
          name={listLabel}
          entry={(index) => ({ id: optionId(index), label: matches[index] })}
          shown={{ ...shown, active }}
          chosenIndex={matches.indexOf(value)}
          onChoose={choose}
          {...list}
        />
      )}
    </div>
  );
}
