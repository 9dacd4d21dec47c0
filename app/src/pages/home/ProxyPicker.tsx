// The proxy picker under the power button: the list's error, its loading, the import prompt of an empty list,
// or the drop-down with the chosen proxy's server and group below it. The drop-down holds only the chosen proxy
// until it is first opened (pressed, or reached by the keyboard): a list may hold a million proxies, and the window
// lays out and measures the text of every option it holds. Opened, its options are made at once in the page's own
// elements, not as React's: a million of those took the window a minute, these a few seconds.
import { useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import type { ProxyRows } from "../../bridge/proxyRows";
import type { ProxyRow } from "../../bridge/proxyTypes";
import { Button } from "../../components/Button";
import { Flag } from "../../components/Flag";
import { ErrorState, Spinner } from "../../components/states";
import { KIND_LABELS, countryName, hostPort } from "../../format/format";
import { navigate } from "../../frame/routes";
import { useTranslate, type Translate } from "../../i18n/react";
import type { Choice } from "./homeState";

/** Name, kind, country code and "chết" for a dead proxy, the present ones joined by " · ". */
function optionLabel(r: ProxyRow, t: Translate): string {
  return [r.name, KIND_LABELS[r.kind] ?? r.kind, r.countryCode?.toUpperCase(), r.alive === false ? t("home.dead") : null]
    .filter(Boolean)
    .join(" · ");
}

/** One option per proxy in list order. */
function allOptions(list: ProxyRows, t: Translate): DocumentFragment {
  const options = document.createDocumentFragment();
  for (let i = 0; i < list.length; i++) {
    const r = list.read(i);
    options.append(new Option(optionLabel(r, t), String(r.id)));
  }
  return options;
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
  const [opened, setOpened] = useState(false);
  const picker = useRef<HTMLSelectElement>(null);
  // Filled before the press or key goes on to the drop-down, so it opens on every option.
  const open = () => {
    if (!opened) flushSync(() => setOpened(true));
  };
  const shownId = choice.id === null ? "" : String(choice.id);
  // Made once per list and language, after React has taken its own options out; the empty first option stands for
  // no choice (the automatic one) as long as there is none.
  const built = useRef<{ list: ProxyRows; t: Translate } | null>(null);
  useLayoutEffect(() => {
    const select = picker.current;
    if (!opened || !select || !list) return;
    if (built.current?.list !== list || built.current.t !== t) {
      select.replaceChildren(allOptions(list, t));
      built.current = { list, t };
    }
    const empty = select.options[0]?.value === "";
    if (choice.id === null && !empty) select.prepend(new Option("", ""));
    if (choice.id !== null && empty) select.options[0].remove();
    select.value = shownId;
  }, [opened, list, t, choice.id, shownId]);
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
            <label className="field__label" htmlFor="home-proxy">
              {t("home.pickLabel")}
            </label>
            <select
              ref={picker}
              id="home-proxy"
              className="input"
              value={shownId}
              disabled={disabled}
              onMouseDown={open}
              onFocus={open}
              onKeyDown={open}
              onChange={(e) => onPick(Number(e.target.value))}
            >
              {!opened && choice.id === null && <option value="" />}
              {!opened && chosen && <option value={chosen.id}>{optionLabel(chosen, t)}</option>}
            </select>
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
