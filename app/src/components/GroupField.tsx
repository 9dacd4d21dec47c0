// A group's field: any text, with the groups that exist offered in a list of the page's own below it, narrowed to
// those holding what is typed (the combobox and listbox pattern, focus staying in the field). The window's own
// suggestions (a datalist) reach a screen reader as nameless entries without a place, and leave out every group
// longer than the field's limit. Only the entries in view are drawn, so ten thousand groups stay quick.
import { useMemo, useRef, useState, type InputHTMLAttributes, type KeyboardEvent } from "react";
import { GROUP_MAX } from "../bridge/listFilter";
import { PickerList } from "../pages/home/PickerList";
import { fold } from "../pages/home/typeAhead";
import { useFrameLater } from "../pages/home/useFrameLater";
import { clampTop, topShowing, type Extent } from "./listWindow";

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
  const field = useRef<HTMLInputElement>(null);
  const listId = `${id}-list`;
  const names = useMemo(() => groups.map((g) => g.name), [groups]);
  const folded = useMemo(() => names.map(fold), [names]);
  const matches = useMemo(() => groupsHolding(names, folded, value), [names, folded, value]);
  // The open list: the entry marked (-1 before a key marks one), its top and whether it opens upwards.
  const [shown, setShown] = useState<{ active: number; top: number; up: boolean } | null>(null);
  // Set while a press on the list's scroll bar takes the focus away for a moment.
  const keepFocus = useRef(false);
  const count = matches.length;
  const extent: Extent = { count, row: ROW_PX, view: Math.min(count, VIEW_ROWS) * ROW_PX };
  const open = shown !== null && count > 0 && !input.disabled;
  // The list may have shrunk under a mark (the groups read again).
  const active = open ? Math.min(shown.active, count - 1) : -1;
  const optionId = (index: number) => `${id}-opt-${index}`;
  const marked = active >= 0 ? optionId(active) : undefined;
  // Pointed at a frame after the entry is drawn: WebKit tells of an active descendant only once it knows it.
  const pointed = useFrameLater(marked);

  const openAt = (active: number) => {
    const box = field.current?.getBoundingClientRect();
    const below = box ? window.innerHeight - box.bottom : Infinity;
    const up = below < extent.view + 8 && (box?.top ?? 0) > below;
    setShown({ active, top: active >= 0 ? topShowing(active, 0, extent) : 0, up });
  };
  const close = () => setShown(null);
  const moveTo = (index: number) => {
    const at = Math.min(Math.max(0, index), count - 1);
    setShown((s) => s && { ...s, active: at, top: topShowing(at, s.top, extent) });
  };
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
    else if (open && key === "Enter" && active >= 0) choose(active);
    else if (open && key === "Escape") {
      close();
      e.stopPropagation();
    } else {
      if (key === "Tab" || key === "Enter") close();
      return;
    }
    e.preventDefault();
  };

  const onBlur = () => {
    if (keepFocus.current) field.current?.focus({ preventScroll: true });
    else close();
    keepFocus.current = false;
  };
  const onListPress = (onEntry: boolean) => {
    if (onEntry) return;
    keepFocus.current = true;
    document.addEventListener("mouseup", () => (keepFocus.current = false), { once: true, capture: true });
  };

  return (
    <div className="picker">
      <input
        {...input}
        ref={field}
        id={id}
        className={input.className ?? "input"}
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
          if (!open) openAt(-1);
        }}
        onKeyDown={onKeyDown}
        onBlur={onBlur}
      />
      {open && (
        <PickerList
          id={listId}
          name={listLabel}
          entry={(index) => ({ id: optionId(index), label: matches[index] })}
          extent={extent}
          shown={{ ...shown, active }}
          chosenIndex={matches.indexOf(value)}
          onTop={(top) => setShown((s) => s && { ...s, top: clampTop(top, extent) })}
          onWheel={(by) => setShown((s) => s && { ...s, top: clampTop(s.top + by, extent) })}
          onHover={(index) => setShown((s) => (s && s.active !== index ? { ...s, active: index } : s))}
          onChoose={choose}
          onPress={onListPress}
        />
      )}
    </div>
  );
}
