// A drop-down drawn by the page (DropDown): a button with a list of its own, the combobox and listbox pattern, focus
// staying on the button throughout. The keys of a native drop-down (arrows, pages, Home and End, Return and Space,
// F4, Alt+Down and Alt+Up, Escape, type-ahead) and a press open, mark and choose. Home's proxy picker and the list
// page's group filter share it.
import { useLayoutEffect, useRef, type KeyboardEvent, type MouseEvent } from "react";
import { topCentring } from "./listWindow";
import type { EntryAt } from "./PickerList";
import { isTyping, typeKey, type Typed } from "./typeAhead";
import { useFrameLater } from "./useFrameLater";
import { useListBox } from "./useListBox";

export interface DropDownOptions {
  /** The button's id; its label's, list's and entries' ids follow from it. */
  id: string;
  count: number;
  rowPx: number;
  viewRows: number;
  entry: EntryAt;
  /** The entry the closed drop-down shows, -1 for none. */
  closedIndex: number;
  /** An entry chosen: Return, Space, Alt+Up or a click. */
  onChoose: (index: number) => void;
  /** Type-ahead: looks for the entry what was typed leads to from current, and moves there with moveTo (at once or
   * later). */
  find: (text: string, current: number, moveTo: (index: number) => void) => void;
  /** A move of the keys on the closed drop-down. Without it the arrows open the list at the shown entry, and the
   * other moves open it at the entry they reach. */
  step?: (index: number) => void;
  /** Before the list opens. */
  onOpen?: () => void;
  /** After focus has left and the list is closed. */
  onLeave?: () => void;
  /** Where the tail that tells entry index apart starts, kept whole on the closed drop-down (0: none). */
  tailFrom?: (index: number) => number;
}

export function useDropDown({ id, count, rowPx, viewRows, entry, closedIndex, onChoose, find, step, onOpen, onLeave, tailFrom }: DropDownOptions) {
  const listBox = useListBox<HTMLButtonElement>(count, rowPx, viewRows, onLeave);
  const { control, shown, setShown, extent, openAt, close, mark, onBlur, list } = listBox;
  const typed = useRef<Typed | null>(null);
  // Entries read again while the list is open may be fewer.
  if (shown && shown.active >= count) setShown({ ...shown, active: count - 1 });
  const open = shown !== null;
  const current = open ? Math.min(shown.active, count - 1) : closedIndex;
  // The entry a reader is told of: the open list's marked one, else the one the closed drop-down shows. The button
  // points at it a frame after it is drawn: WebKit tells of an active descendant only once it knows it.
  const marked = current >= 0 ? entry(current).id : undefined;
  const pointed = useFrameLater(marked);

  // Whether the list is open when a later answer of type-ahead moves.
  const latestOpen = useRef(open);
  useLayoutEffect(() => {
    latestOpen.current = open;
  });

  const openList = (at = closedIndex, byPress = false) => {
    onOpen?.();
    const active = Math.max(0, at);
    openAt(active, topCentring(active, extent), byPress);
  };
  const choose = (index: number) => {
    close();
    onChoose(index);
  };
  /** Marks an entry of the open list, or steps to it on the closed drop-down. */
  const moveTo = (index: number) => {
    if (latestOpen.current) return mark(index);
    const at = Math.min(Math.max(0, index), count - 1);
    if (step) step(at);
    else openList(at);
  };
  const typeAhead = (key: string, now: number) => {
    typed.current = typeKey(typed.current, key, now);
    find(typed.current.text, current, moveTo);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.nativeEvent.isComposing) return;
    const { key } = e;
    const now = e.timeStamp;
    const page = viewRows - 1;
    if (e.altKey && (key === "ArrowDown" || key === "ArrowUp")) {
      if (!open) openList();
      else if (key === "ArrowUp") choose(shown.active);
    } else if (e.ctrlKey || e.metaKey || e.altKey) return;
    else if (!open && !step && (key === "ArrowDown" || key === "ArrowUp")) openList();
    else if (key === "ArrowDown") moveTo(current + 1);
    else if (key === "ArrowUp") moveTo(current - 1);
    else if (key === "PageDown") moveTo(current + page);
    else if (key === "PageUp") moveTo(current - page);
    else if (key === "Home") moveTo(0);
    else if (key === "End") moveTo(count - 1);
    else if (key === " " && isTyping(typed.current, now)) typeAhead(key, now);
    else if (key === "Enter" || key === " ") {
      if (open) choose(shown.active);
      else openList();
    } else if (key === "F4") {
      if (open) close();
      else openList();
    } else if (key === "Escape" && open) {
      close();
      e.stopPropagation();
    } else if (key === "Tab") {
      close();
      return;
    } else if ([...key].length === 1) typeAhead(key, now);
    else return;
    e.preventDefault();
  };

  const onMouseDown = (e: MouseEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    // The press itself opens the list; focus is given here, as the press is kept from moving it.
    e.preventDefault();
    control.current?.focus({ preventScroll: true });
    if (open) close();
    else openList(closedIndex, true);
  };

  return {
    id,
    entry,
    tailFrom,
    closedIndex,
    shown,
    open,
    current,
    pointed,
    control,
    extent,
    list,
    moveTo,
    close,
    choose,
    onKeyDown,
    onMouseDown,
    onBlur,
  };
}

export type DropDownState = ReturnType<typeof useDropDown>;
