// The group filter of the proxy list: a button with a list of its own (the combobox and listbox pattern), drawn only
// where it is seen, instead of the window's native drop-down. WebKit measures the text of every option of a native
// drop-down at each change of its style (its focus, a blur): ten thousand groups of long Vietnamese names held the
// page more than half a second at each, and several seconds for one choice. Focus stays on the button; the open
// list marks an entry with the keys or the pointer, and Return or a click chooses it.
import { useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { GroupCount } from "../../bridge/proxyTypes";
import { clampTop, topCentring, topShowing, type Extent } from "../../components/listWindow";
import { formatNumber } from "../../format/format";
import { useLanguage, useTranslate } from "../../i18n/react";
import { MarkedList, PickerList, type EntryAt } from "../home/PickerList";
import { fold, isTyping, lookFor, typeKey, type Typed } from "../home/typeAhead";
import { useFrameLater } from "../home/useFrameLater";

const ROW_PX = 32;
const VIEW_ROWS = 12;
const BUTTON_ID = "px-group";
const LABEL_ID = "px-group-label";
const LIST_ID = "px-group-list";
const MARKED_ID = "px-group-marked";

interface Shown {
  active: number;
  top: number;
  up: boolean;
}

export function GroupFilter({ value, groups, onChange }: { value: string; groups: readonly GroupCount[]; onChange: (group: string) => void }) {
  const t = useTranslate();
  const language = useLanguage();
  const button = useRef<HTMLButtonElement>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  const typed = useRef<Typed | null>(null);
  // Set while a press inside the list (its scroll bar) takes the focus away for a moment.
  const keepFocus = useRef(false);

  // Entry 0 is every group (the empty value), entry i the group i - 1; each group's text with its count.
  const labels = useMemo(
    () => [t("proxies.allGroups"), ...groups.map((g) => `${g.name} (${formatNumber(g.count, 0, language)})`)],
    [groups, t, language],
  );
  const folded = useRef<{ of: readonly string[]; texts: string[] } | null>(null);
  const valueAt = (index: number) => (index === 0 ? "" : groups[index - 1].name);
  const count = labels.length;
  // -1 while the groups read do not list the chosen one (the list page then moves or drops it): its name is shown.
  const chosenIndex = useMemo(() => {
    if (value === "") return 0;
    const at = groups.findIndex((g) => g.name === value);
    return at < 0 ? -1 : at + 1;
  }, [groups, value]);
  const extent: Extent = { count, row: ROW_PX, view: Math.min(count, VIEW_ROWS) * ROW_PX };
  const entry: EntryAt = (index) => ({ id: `${BUTTON_ID}-opt-${index}`, label: labels[index] });

  // Groups read again while the list is open may be fewer.
  if (shown && shown.active >= count) setShown({ ...shown, active: count - 1 });
  const open = shown !== null;
  const current = open ? shown.active : chosenIndex;
  const marked = current >= 0 ? entry(current).id : undefined;
  const pointed = useFrameLater(marked);
  const shownText = chosenIndex >= 0 ? labels[chosenIndex] : value;

  const openList = (at = chosenIndex) => {
    const box = button.current?.getBoundingClientRect();
    const below = box ? window.innerHeight - box.bottom : Infinity;
    const active = Math.max(0, at);
    setShown({ active, top: topCentring(active, extent), up: below < extent.view + 8 && (box?.top ?? 0) > below });
  };
  const close = () => setShown(null);
  const choose = (index: number) => {
    close();
    if (index >= 0 && index !== chosenIndex) onChange(valueAt(index));
  };
  const moveTo = (index: number) => {
    const at = Math.min(Math.max(0, index), count - 1);
    if (open) setShown((s) => s && { ...s, active: at, top: topShowing(at, s.top, extent) });
    else openList(at);
  };

  /** The next entry from the one marked whose text starts with what was typed, as a drop-down finds one. */
  const typeAhead = (key: string, now: number) => {
    typed.current = typeKey(typed.current, key, now);
    if (folded.current?.of !== labels) folded.current = { of: labels, texts: labels.map(fold) };
    const { texts } = folded.current;
    const { prefix, from } = lookFor(fold(typed.current.text), current, count);
    for (let k = 0; k < count; k++) {
      const i = (from + k) % count;
      if (texts[i].startsWith(prefix)) return moveTo(i);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.nativeEvent.isComposing) return;
    const { key } = e;
    const now = e.timeStamp;
    const page = VIEW_ROWS - 1;
    if (e.altKey && (key === "ArrowDown" || key === "ArrowUp")) {
      if (!open) openList();
      else if (key === "ArrowUp") choose(shown.active);
    } else if (e.ctrlKey || e.metaKey || e.altKey) return;
    else if (!open && (key === "ArrowDown" || key === "ArrowUp" || key === "F4")) openList();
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
    } else if (key === "F4" || (key === "Escape" && open)) {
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
    button.current?.focus({ preventScroll: true });
    if (open) close();
    else openList();
  };
  const onBlur = () => {
    if (keepFocus.current) button.current?.focus({ preventScroll: true });
    else close();
    keepFocus.current = false;
  };
  const onListPress = (onEntry: boolean) => {
    if (onEntry) return;
    keepFocus.current = true;
    document.addEventListener("mouseup", () => (keepFocus.current = false), { once: true, capture: true });
  };

  return (
    <div className="field">
      <label className="field__label" id={LABEL_ID} htmlFor={BUTTON_ID}>
        {t("proxies.group")}
      </label>
      <div className="picker group-filter">
        <button
          ref={button}
          type="button"
          id={BUTTON_ID}
          className="input picker__button"
          role="combobox"
          aria-haspopup="listbox"
          aria-expanded={open}
          aria-controls={open ? LIST_ID : MARKED_ID}
          aria-activedescendant={pointed}
          value={value}
          title={shownText}
          onMouseDown={onMouseDown}
          onKeyDown={onKeyDown}
          onBlur={onBlur}
        >
          <span className="picker__value">{shownText}</span>
          {!open && chosenIndex >= 0 && (
            <MarkedList id={MARKED_ID} labelledBy={LABEL_ID} count={count} index={chosenIndex} entry={entry} />
          )}
        </button>
        {open && (
          <PickerList
            id={LIST_ID}
            labelledBy={LABEL_ID}
            extent={extent}
            shown={shown}
            chosenIndex={chosenIndex}
            entry={entry}
            onTop={(top) => setShown((s) => s && { ...s, top: clampTop(top, extent) })}
            onWheel={(by) => setShown((s) => s && { ...s, top: clampTop(s.top + by, extent) })}
            onHover={(index) => setShown((s) => (s && s.active !== index ? { ...s, active: index } : s))}
            onChoose={choose}
            onPress={onListPress}
          />
        )}
      </div>
    </div>
  );
}
