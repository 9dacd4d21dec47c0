// The proxy picker under the power button: the list's error, its loading, the import prompt of an empty list, or
// the drop-down with the chosen proxy's server and group below it. The drop-down is a button with a list of its own
// (the combobox and listbox pattern) instead of the window's native one, which lays out every option it holds: a
// hundred thousand kept the window frozen for minutes. Its list draws only the entries in view, and typing finds an
// entry through an index of the names; focus stays on the button throughout. A screen reader hears every step, open
// or closed: the button points at the marked entry a frame after drawing it (useFrameLater), on the closed picker at
// the entry of a list of its own inside it, drawn nowhere (MarkedList).
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import type { ProxyRows } from "../../bridge/proxyRows";
import type { ProxyRow } from "../../bridge/proxyTypes";
import { Button } from "../../components/Button";
import { Flag } from "../../components/Flag";
import { ErrorState, Spinner } from "../../components/states";
import { KIND_LABELS, countryName, hostPort } from "../../format/format";
import { navigate } from "../../frame/routes";
import { useTranslate, type Translate } from "../../i18n/react";
import type { Choice } from "./homeState";
import { DropDown } from "../../components/DropDown";
import { SEPARATOR, fold, lookFor } from "../../components/typeAhead";
import { useDropDown } from "../../components/useDropDown";
import { useFocusKeeping } from "../../components/useFocusKeeping";
import { useFind } from "./useFind";

const ROW_PX = 36;
const VIEW_ROWS = 8;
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

function Combobox({ list, chosenId, chosen, disabled, onPick }: {
  list: ProxyRows;
  chosenId: number | null;
  chosen: ProxyRow | null;
  disabled: boolean;
  onPick: (id: number) => void;
}) {
  const t = useTranslate();
  // The entry the keys have reached on the closed picker and not yet chosen.
  const [stepped, setStepped] = useState<number | null>(null);
  const settle = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(settle.current), []);
  const find = useFind(list);
  const count = list.length;
  const shownIndex = stepped ?? list.indexOf(chosenId);
  const shownRow = stepped === null ? chosen : list.at(stepped);

  // What the end of a rest acts on: the picker as it is then.
  const latest = useRef({ chosenId, onPick, stepped });
  useLayoutEffect(() => {
    latest.current = { chosenId, onPick, stepped };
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
  const drop = useDropDown({
    id: "home-proxy",
    count,
    rowPx: ROW_PX,
    viewRows: VIEW_ROWS,
    entry: (index) => {
      const row = list.at(index);
      return { id: optionId(row.id), label: optionLabel(row, t) };
    },
    closedIndex: shownIndex,
    onChoose: pick,
    find: (text, current, moveTo) => {
      const { prefix, from } = lookFor(text, current, count);
      find(prefix, from, (row) => fold(optionLabel(list.read(row), t)), (row) => {
        if (row >= 0) moveTo(row);
      });
    },
    // A step on the closed picker shows its proxy at once, chosen once the keys rest.
    step: (at) => {
      setStepped(at);
      rest(true);
    },
    onOpen: settleNow,
    onLeave: settleNow,
  });
  // A connection being made closes the list and drops a step not yet chosen, with the picker.
  if (disabled && (drop.open || stepped !== null)) {
    drop.close();
    setStepped(null);
  }

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (!e.nativeEvent.isComposing) rest();
    drop.onKeyDown(e);
  };
  const kept = useFocusKeeping<HTMLButtonElement>(disabled, { onBlur: drop.onBlur });
  return (
    <div className="picker">
      <DropDown
        drop={drop}
        value={shownRow?.id ?? ""}
        text={shownRow ? optionLabel(shownRow, t) : ""}
        {...kept}
        onMouseDown={disabled ? undefined : drop.onMouseDown}
        onKeyDown={disabled ? undefined : onKeyDown}
      />
    </div>
  );
}
