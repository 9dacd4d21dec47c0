// The proxy picker under the power button: the list's error, its loading, the import prompt of an empty list,
// or the drop-down with the chosen proxy's server and group below it.
import type { ProxyRow } from "../../bridge/proxyTypes";
import { Button } from "../../components/Button";
import { Flag } from "../../components/Flag";
import { ErrorState, Spinner } from "../../components/states";
import { KIND_LABELS, countryName, hostPort } from "../../format/format";
import { navigate } from "../../frame/routes";
import { useTranslate } from "../../i18n/react";
import type { Choice } from "./homeState";

export function ProxyPicker({ list, error, onRetry, choice, disabled, onPick }: {
  list: readonly ProxyRow[] | null;
  error: string | null;
  onRetry: () => void;
  choice: Choice;
  disabled: boolean;
  onPick: (id: number) => void;
}) {
  const t = useTranslate();
  const chosen = list?.find((r) => r.id === choice.id) ?? null;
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
              id="home-proxy"
              className="input"
              value={choice.id ?? ""}
              disabled={disabled}
              onChange={(e) => onPick(Number(e.target.value))}
            >
              {choice.id === null && <option value="" />}
              {list.map((r) => (
                <option key={r.id} value={r.id}>
                  {[r.name, KIND_LABELS[r.kind] ?? r.kind, r.countryCode?.toUpperCase(), r.alive === false ? t("home.dead") : null]
                    .filter(Boolean)
                    .join(" · ")}
                </option>
              ))}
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
