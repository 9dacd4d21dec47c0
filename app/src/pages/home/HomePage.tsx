// Home: the connection hero with its power button and proxy picker, and the exit IP, time and traffic cards.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import { loadPlatformInfo, useIsAndroid, usePlatform } from "../../bridge/platform";
import type { CurrentIp, ProxyRow, Traffic } from "../../bridge/proxyTypes";
import type { ConnState } from "../../bridge/types";
import { Button } from "../../components/Button";
import { Flag } from "../../components/Flag";
import { Icon } from "../../components/Icon";
import { IpCopy } from "../../components/IpCopy";
import { ErrorState, Spinner } from "../../components/states";
import { KIND_LABELS, countryName, formatBytes, formatElapsed, formatRate, stateLabel } from "../../format/format";
import { navigate } from "../../frame/routes";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { countdown, killChip, proxyChoice } from "./homeState";

const LIVE: readonly ConnState[] = ["connected", "reconnecting"];

export function HomePage() {
  const t = useTranslate();
  const app = useApp();
  const { status, settings, connBusy } = app;
  const android = useIsAndroid();
  const platform = usePlatform();

  const [list, setList] = useState<ProxyRow[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [picked, setPicked] = useState<number | null>(null);
  const [ip, setIp] = useState<CurrentIp | null>(null);
  const [lookup, setLookup] = useState(true);
  const [ipError, setIpError] = useState<string | null>(null);
  const [traffic, setTraffic] = useState<Traffic | null>(null);
  const [rotateBusy, setRotateBusy] = useState(false);
  const [changeBusy, setChangeBusy] = useState(false);
  const [clock, setClock] = useState(() => Date.now());
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  const state: ConnState = status?.state ?? "disconnected";
  const shownMode =
    (state === "connected" || state === "connecting" || state === "reconnecting") && status?.mode
      ? status.mode
      : settings?.mode ?? null;
  const inUse = LIVE.includes(state) ? list?.find((r) => r.id === status?.proxyId) ?? null : null;
  const rotationShown = LIVE.includes(state) && settings?.rotateEnabled === true;
  const rotatingNow = rotateBusy || status?.rotating === true;
  const activeId = state !== "disconnected" ? status?.proxyId ?? null : null;
  const choice = proxyChoice(list, activeId, picked, settings?.lastProxyId ?? null);

  const loadList = useCallback(async () => {
    setListError(null);
    setList(null);
    try {
      const rows = await api.listProxies({});
      if (mounted.current) setList(rows as ProxyRow[]);
    } catch (e) {
      if (mounted.current) setListError(errorText(e));
    }
  }, []);
  useEffect(() => void loadList(), [loadList]);

  const lookupIp = useCallback(async () => {
    setLookup(true);
    setIpError(null);
    try {
      const answer = (await api.currentIp()) as CurrentIp;
      if (!mounted.current) return;
      setIp(answer);
      if (answer.error) setIpError(answer.error);
    } catch (e) {
      if (mounted.current) setIpError(errorText(e));
    } finally {
      if (mounted.current) setLookup(false);
    }
  }, []);

  // Exit-IP lookup whenever the connection settles (connected or disconnected) on a new state or proxy.
  const proxyId = status?.proxyId ?? null;
  useEffect(() => {
    if (state === "connected" || state === "disconnected") void lookupIp();
  }, [state, proxyId, lookupIp]);

  // The end of a rotation turn brings a new exit IP.
  const wasRotating = useRef(false);
  useEffect(() => {
    const rotating = status?.rotating === true;
    if (wasRotating.current && !rotating && state === "connected") void lookupIp();
    wasRotating.current = rotating;
  }, [status?.rotating, state, lookupIp]);

  // Clock and traffic poll while connected.
  useEffect(() => {
    if (state !== "connected") {
      setTraffic(null);
      return;
    }
    let live = true;
    const poll = () =>
      api.getTraffic().then(
        (answer) => live && setTraffic(answer as Traffic),
        () => undefined,
      );
    setClock(Date.now());
    void poll();
    const timer = setInterval(() => {
      setClock(Date.now());
      void poll();
    }, 1000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [state]);

  useEffect(() => {
    if (android && !platform.vpnPermission && (state === "connected" || state === "error")) void loadPlatformInfo();
  }, [android, platform.vpnPermission, state]);

  if (!status && app.statusError) {
    return (
      <div className="page page--home">
        <div className="page__head">
          <h1 className="page__title">{t("nav.home")}</h1>
        </div>
        <ErrorState title={t("home.statusError")} message={app.statusError} onRetry={() => void app.reloadStatus()} />
      </div>
    );
  }

  const listReady = list !== null && list.length > 0;
  const powerDisabled =
    !status || connBusy || ((state === "disconnected" || state === "error") && !listReady);
  const onPower = () => {
    if (state === "disconnected" || state === "error") {
      if (!listReady) return;
      void app.connect(choice.auto ? undefined : choice.id);
    } else void app.disconnect();
  };

  const onPick = (value: string) => {
    const id = Number(value);
    setPicked(id);
    if ((state === "connected" || state === "reconnecting" || state === "connecting") && id !== status?.proxyId) {
      const row = list?.find((r) => r.id === id);
      app.toast(t("home.switching", { name: row ? row.name : t("home.otherProxy") }), "info");
      void app.connect(id);
    }
  };

  const rotateNow = async () => {
    setRotateBusy(true);
    try {
      const s = await api.rotateNow();
      app.toast(t("rotate.done", { name: s.proxyName ?? "" }));
    } catch (e) {
      app.toast(errorText(e), "error");
    } finally {
      if (mounted.current) setRotateBusy(false);
    }
  };

  const changeIp = async () => {
    setChangeBusy(true);
    try {
      const answer = (await api.changeIp()) as CurrentIp;
      if (mounted.current) {
        setIp(answer);
        setIpError(answer.error ?? null);
      }
      app.toast(t("ipChange.doneIp", { ip: answer.ip ?? "–" }));
    } catch (e) {
      app.toast(errorText(e), "error");
    } finally {
      if (mounted.current) setChangeBusy(false);
    }
  };

  const switchMode = async () => {
    if (await app.saveSettings({ mode: "systemProxy" })) app.toast(t("home.service.switched"));
  };

  const chosen = list?.find((r) => r.id === choice.id) ?? null;
  const kill = killChip(shownMode, status, settings);
  const left = status ? countdown(status.nextRotationAt, clock) : null;
  const showRotateGroup = rotationShown || inUse?.hasIpChangeLink === true;
  const stateIcon =
    state === "connected" ? (
      <Icon name="check" />
    ) : state === "error" ? (
      <Icon name="warning" />
    ) : state === "connecting" || state === "reconnecting" ? (
      <span className="spinner spinner--sm" aria-hidden="true" />
    ) : (
      <Icon name="close" />
    );
  const hint =
    status?.error && (state === "error" || state === "reconnecting") ? status.error : t(`home.hint.${state}`);

  return (
    <div className="page page--home">
      <div className="page__head">
        <h1 className="page__title">{t("nav.home")}</h1>
      </div>

      {!android && status && (!status.serviceInstalled || !status.serviceRunning) && settings?.mode === "tun" && (
        <div className="banner banner--warn" role="alert">
          <Icon name="warning" />
          <div className="banner__body">
            <p className="banner__title">{t("home.service.title")}</p>
            <p>
              {t(status.serviceInstalled ? "home.service.notRunning" : "home.service.notInstalled")}{" "}
              {t("home.service.fix")}
            </p>
            <Button
              small
              icon="swap_horiz"
              label={t("home.service.switch")}
              busy={app.settingsSaving}
              disabled={app.settingsSaving}
              onClick={() => void switchMode()}
            />
          </div>
        </div>
      )}

      {shownMode === "systemProxy" && !android && (
        <div className="banner banner--info">
          <Icon name="info" />
          <p className="banner__body">
            <strong>{t("home.sysproxy.lead")}</strong> {t("home.sysproxy.text")}
          </p>
        </div>
      )}

      <section className={`hero hero--${state}`} aria-labelledby="home-state">
        <p className="hero__state" id="home-state" role="status" aria-live="polite">
          <span className="hero__icon">{stateIcon}</span>
          <span>{status ? stateLabel(state) : t("home.readingState")}</span>
        </p>
        <p className="hero__hint">{hint}</p>
        {android && !platform.vpnPermission && (state === "disconnected" || state === "error") && (
          <p className="hero__vpn">
            <Icon name="info" />
            <span>{t("home.vpnPermission")}</span>
          </p>
        )}

        <button type="button" className={`power power--${state}`} disabled={powerDisabled} onClick={onPower}>
          <svg className="power__ring" viewBox="0 0 100 100" aria-hidden="true">
            <circle cx="50" cy="50" r="46" />
          </svg>
          <Icon name="power_settings_new" size={48} className="power__glyph" />
          <span>{t(`home.btn.${state}`)}</span>
        </button>

        <div className="chips" role="group" aria-label={t("home.modeChips")}>
          <span className="chip">
            {t(shownMode === "systemProxy" ? "mode.systemProxy" : shownMode === "tun" ? "mode.tun" : "mode.unknown")}
          </span>
          {(!android || status?.killSwitchActive) && (
            <span className={`chip chip--${kill.kind}`}>{t(kill.key)}</span>
          )}
        </div>

        {showRotateGroup && (
          <div className="hero__rotate" role="group" aria-label={t("rotate.title")}>
            {rotationShown && (
              <span className="chip chip--accent tabular">
                <Icon name="schedule" />
                {rotatingNow ? t("rotate.running") : left !== null ? t("rotate.in", { time: left }) : t("rotate.on")}
              </span>
            )}
            {rotationShown && (
              <Button
                small
                icon="update"
                label={t("rotate.now")}
                busy={rotatingNow}
                disabled={rotatingNow || connBusy || changeBusy}
                onClick={() => void rotateNow()}
              />
            )}
            {inUse?.hasIpChangeLink && (
              <Button
                small
                icon="swap_horiz"
                label={t(changeBusy ? "ipChange.busy" : "ipChange.btn")}
                title={t("ipChange.btnHint")}
                busy={changeBusy}
                disabled={changeBusy || rotatingNow || connBusy || state !== "connected"}
                onClick={() => void changeIp()}
              />
            )}
          </div>
        )}
        {LIVE.includes(state) && status?.rotationError && (
          <p className="hero__rotate-err" role="alert">
            <Icon name="warning" />
            <span>{status.rotationError}</span>
          </p>
        )}

        <div className="hero__picker">
          {listError ? (
            <ErrorState title={t("home.proxiesError")} message={listError} onRetry={() => void loadList()} />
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
                disabled={connBusy}
                onChange={(e) => onPick(e.target.value)}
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
              {chosen.server}:{chosen.port}
            </span>
            {chosen.group && <> · {t("home.group", { group: chosen.group })}</>}
          </p>
        )}
      </section>

      <div className="stats">
        <section className="card stat stat--ip">
          <div className="card__head">
            <h2 className="card__title">{t("home.ip")}</h2>
            <button
              type="button"
              className="icon-btn icon-btn--sm"
              aria-label={t("home.ipRecheck")}
              title={t("home.ipRecheck")}
              disabled={lookup}
              onClick={() => void lookupIp()}
            >
              <Icon name="refresh" />
            </button>
          </div>
          {lookup && !ip ? (
            <Spinner label={t("home.ipLoading")} />
          ) : ipError && !ip?.ip ? (
            <p className="stat__error">{ipError}</p>
          ) : (
            <>
              <div className={`stat__ip stat__value${lookup ? " is-stale" : ""}`}>
                <Flag code={ip?.countryCode} withCode={false} />
                {ip?.ip ? <IpCopy ip={ip.ip} /> : "–"}
              </div>
              <p className="stat__sub">{ipLocation(ip, t("home.unknownLocation"))}</p>
            </>
          )}
        </section>

        <section className="card stat">
          <h2 className="card__title">
            <Icon name="schedule" /> {t("home.connectedFor")}
          </h2>
          <p className="stat__value">
            {state === "connected" ? formatElapsed(status?.since, clock) ?? "00:00:00" : "–"}
          </p>
          <p className="stat__sub">
            {state === "connected" && status?.proxyName ? status.proxyName : stateLabel("disconnected")}
          </p>
        </section>

        <section className="card stat">
          <h2 className="card__title">{t("home.speed")}</h2>
          <p className="stat__speed stat__value">
            <span className="stat__down">
              <Icon name="arrow_downward" />
              <span className="sr-only">{t("home.down")}</span>
              {traffic ? formatRate(traffic.downBps) : "–"}
            </span>
            <span className="stat__up">
              <Icon name="arrow_upward" />
              <span className="sr-only">{t("home.up")}</span>
              {traffic ? formatRate(traffic.upBps) : "–"}
            </span>
          </p>
          <p className="stat__sub">{t("home.speedSub")}</p>
        </section>

        <section className="card stat">
          <h2 className="card__title">{t("home.used")}</h2>
          <p className="stat__value">{traffic ? formatBytes(traffic.downTotal + traffic.upTotal) : "–"}</p>
          <p className="stat__sub">
            {traffic
              ? t("home.usedSub", { down: formatBytes(traffic.downTotal), up: formatBytes(traffic.upTotal) })
              : t("home.usedSince")}
          </p>
        </section>
      </div>
    </div>
  );
}

function ipLocation(ip: CurrentIp | null, unknown: string): string {
  const code = ip?.countryCode?.toUpperCase() ?? "";
  const country = (code && countryName(code)) || ip?.country || "";
  const place = [ip?.city, country].filter(Boolean).join(", ") || unknown;
  return place + (code ? ` (${code})` : "") + (ip?.org ? ` · ${ip.org}` : "");
}
