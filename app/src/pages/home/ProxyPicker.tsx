// The proxy picker under the power button: the list's error, its loading, the import prompt of an empty list, or
// the drop-down with the chosen proxy's server and group below it. The drop-down is a button with a list of its own
// (the combobox and listbox pattern) instead of the window's native one, which lays out every option it holds: a
// hundred thousand kept the window frozen for minutes. Its list draws only the entries in view, and typing finds an
// entry through an index of the names; focus stays on the button throughout. A screen reader hears every step, open
// or closed: the button points at the marked entry a frame after drawing it (useFrameLater), on the closed picker at
// the entry of a list of its own inside it, drawn nowhere (MarkedList).
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { ProxyRows } from "../../bridge/proxyRows";
import type { ProxyRow } from "../../bridge/proxyTypes";
import { Button } from "../../components/Button";
import { Flag } from "../../components/Flag";
import { ErrorState, Spinner } from "../../components/states";
import { KIND_LABELS, countryName, hostPort } from "../../format/format";
import { navigate } from "../../frame/routes";
import { useTranslate, type Translate } from "../../i18n/react";
import type { Choice } from "./homeState";
import { clampTop, topCentring, topShowing, type Extent } from "../../components/listWindow";
import { useFocusKeeping } from "../../components/useFocusKeeping";
import { MarkedList, PickerList, type EntryAt } from "./PickerList";
import { SEPARATOR, fold, isTyping, lookFor, typeKey, type Typed } from "./typeAhead";
import { useFind } from "./useFind";
import { useFrameLater } from "./useFrameLater";

const ROW_PX = 36;
const VIEW_ROWS = 8;
const LIST_ID = "home-proxy-list";
const MARKED_ID = "home-proxy-marked";
const optionId = (id: number) => `home-proxy-opt-${id}`;
/** A proxy reached with the keys on the closed picker is shown at once and chosen once the keys have rested this
 * long: a choice per key would switch a connection at every step, and redrawing the page per key fell behind fast
 * typing. */
const SETTLE_MS = 500;

/** Name, kind, country code and "chết" for a dead proxy, the present ones joined by " · ". */
export function optionLabel(r: ProxyRow, t: Translate): string {
  return [r.name, KIND_LABELS[r.kind] ?? r.kind, r.countryCode?.toUpperCase(), r.alive === false ? t("home.dead") : null]
    .filter(Boolean)
    .join(SEPARATOR);
}

export function ProxyPicker({ list, error, onRetry, choice, disabled, onPick }: {
  list: ProxyRows | null;
  error: string | null;
  onRetry: () => void;
  choice: Choice;
  disabled: boolean;
  onPick: (id: number) => void;
}) {
  const t = useTranslate();
  const chosen = list?.byId(choice.id) ?? null;
  return (
    <>
      <div className="hero__picker">
        {error ? (
          <ErrorState title={t("home.proxiesError")} message={error} onRetry={onRetry} />
        ) : list === null ? (
          <Spinner label={t("home.loadingProxies")} />
        ) : list.length === 0 ? (
          <div className="hero__empty">
            <p>{t("home.empty")}</p>
            <Button variant="primary" icon="playlist_add" label={t("nav.import")} onClick={() => navigate("import")} />
          </div>
        ) : (
          <div className="field">
            <label className="field__label" id="home-proxy-label" htmlFor="home-proxy">
              {t("home.pickLabel")}
            </label>
            <Combobox list={list} chosenId={choice.id} chosen={chosen} disabled={disabled} onPick={onPick} />
          </div>
        )}
      </div>
      {chosen && (
        <p className="hero__sel">
          <Flag code={chosen.countryCode} title={countryName(chosen.countryCode)} />{" "}
          <span className="mono" dir="ltr">
            {hostPort(chosen.server, chosen.port)}
          </span>
          {chosen.group && <> · {t("home.group", { group: chosen.group })}</>}
        </p>
      )}
    </>
  );
}

/** The open list: the entry it marks, its own top (see listWindow) and whether it opens above the button. */
interface Shown {
  active: number;
  top: number;
  up: boolean;
}

function Combobox({ list, chosenId, chosen, disabled, onPick }: {
  list: ProxyRows;
  chosenId: number | null;
  chosen: ProxyRow | null;
  disabled: boolean;
  onPick: (id: number) => void;
}) {
  const t = useTranslate();
  const button = useRef<HTMLButtonElement>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  // The entry the keys have reached on the closed picker and not yet chosen.
  const [stepped, setStepped] = useState<number | null>(null);
  const settle = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(settle.current), []);
  const typed = useRef<Typed | null>(null);
  // Set while a press inside the list (its scroll bar) takes the focus away for a moment.
  const keepFocus = useRef(false);
  const find = useFind(list);
  const count = list.length;
  const extent: Extent = { count, row: ROW_PX, view: Math.min(count, VIEW_ROWS) * ROW_PX };
  // A connection being made closes the list and drops a step not yet chosen, with the picker.
  if (disabled && (shown || stepped !== null)) {
    setShown(null);
    setStepped(null);
  }
  const open = shown !== null;
  const shownIndex = stepped ?? list.indexOf(chosenId);
  const shownRow = stepped === null ? chosen : list.at(stepped);

  // What a later answer of the index or the end of a rest acts on: the picker as it is then.
  const latest = useRef({ open, chosenId, onPick, stepped });
  useLayoutEffect(() => {
    latest.current = { open, chosenId, onPick, stepped };
  });

  const pick = (index: number) => {
    const id = list.id(index);
    if (id !== latest.current.chosenId) latest.current.onPick(id);
  };
  /** Chooses the entry reached on the closed picker, if any. */
  const settleNow = () => {
    clearTimeout(settle.current);
    settle.current = undefined;
    const at = latest.current.stepped;
    if (at === null) return;
    setStepped(null);
    pick(at);
  };
  /** Waits for the keys to rest again before choosing what they reached (started by a step). */
  const rest = (started = false) => {
    if (!started && settle.current === undefined) return;
    clearTimeout(settle.current);
    settle.current = setTimeout(settleNow, SETTLE_MS);
  };
  /** Marks an entry of the open list, or shows it on the closed picker, chosen once the keys rest. */
  const moveTo = (index: number) => {
    const at = Math.min(Math.max(0, index), count - 1);
    if (latest.current.open) {
      setShown((s) => s && { ...s, active: at, top: topShowing(at, s.top, extent) });
      return;
    }
    setStepped(at);
    rest(true);
  };
  const openList = () => {
    settleNow();
    const box = button.current?.getBoundingClientRect();
    const below = box ? window.innerHeight - box.bottom : Infinity;
    const active = Math.max(0, shownIndex);
    setShown({ active, top: topCentring(active, extent), up: below < extent.view + 8 && (box?.top ?? 0) > below });
  };
  const close = () => setShown(null);
  const choose = (index: number) => {
    close();
    pick(index);
  };
  const current = open ? shown.active : shownIndex;
  // The entry a reader is told of: the open list's marked one, else the one the closed picker shows.
  const marked = current >= 0 ? optionId(list.id(current)) : undefined;
  const pointed = useFrameLater(marked);
  const entry: EntryAt = (index) => {
    const row = list.at(index);
    return { id: optionId(row.id), label: optionLabel(row, t) };
  };

  const typeAhead = (key: string, now: number) => {
    typed.current = typeKey(typed.current, key, now);
    const { prefix, from } = lookFor(typed.current.text, current, count);
    find(prefix, from, (row) => fold(optionLabel(list.read(row), t)), (row) => {
      if (row >= 0) moveTo(row);
    });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.nativeEvent.isComposing) return;
    rest();
    const { key } = e;
    const page = VIEW_ROWS - 1;
    const now = e.timeStamp;
    if (e.altKey && (key === "ArrowDown" || key === "ArrowUp")) {
      if (!open) openList();
      else if (key === "ArrowUp") choose(shown.active);
    } else if (e.ctrlKey || e.metaKey || e.altKey) return;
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
    button.current?.focus({ preventScroll: true });
    if (open) close();
    else openList();
  };
  const onBlur = () => {
    if (keepFocus.current) button.current?.focus({ preventScroll: true });
    else {
      close();
      settleNow();
    }
    keepFocus.current = false;
  };
  const onListPress = (onEntry: boolean) => {
    if (onEntry) return;
    keepFocus.current = true;
    document.addEventListener("mouseup", () => (keepFocus.current = false), { once: true, capture: true });
  };

  const kept = useFocusKeeping<HTMLButtonElement>(disabled, { onBlur });
  const closedMark = !open && current >= 0;
  return (
    <div className="picker">
      <button
        ref={button}
        type="button"
        id="home-proxy"
        className="input picker__button"
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? LIST_ID : marked && MARKED_ID}
        aria-activedescendant={pointed}
        value={shownRow?.id ?? ""}
        {...kept}
        onMouseDown={disabled ? undefined : onMouseDown}
        onKeyDown={disabled ? undefined : onKeyDown}
      >
        {/* Its value once: the closed picker's marked entry holds it for a reader. */}
        <span className="picker__value" aria-hidden={closedMark || undefined}>
          {shownRow ? optionLabel(shownRow, t) : ""}
        </span>
        {closedMark && (
          <MarkedList id={MARKED_ID} labelledBy="home-proxy-label" count={count} index={current} entry={entry} />
        )}
      </button>
      {open && (
        <PickerList
          id={LIST_ID}
          labelledBy="home-proxy-label"
          extent={extent}
          shown={shown}
          chosenIndex={shownIndex}
          entry={entry}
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
