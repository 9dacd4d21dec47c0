// The hero of Home: the state line and its hint, the power button, the mode and kill-switch chips, the rotation
// controls and the proxy picker.
import { useMemo } from "react";
import { usePlatform, useIsAndroid } from "../../bridge/platform";
import type { ProxyRows } from "../../bridge/proxyRows";
import type { CurrentIp } from "../../bridge/proxyTypes";
import type { ConnMode, ConnState } from "../../bridge/types";
import { Icon } from "../../components/Icon";
import { useFocusKeeping } from "../../components/useFocusKeeping";
import { useRedrawnFocus } from "../../components/useRedrawnFocus";
import { stateLabel } from "../../format/format";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { LIVE, killChip, proxyChoice } from "./homeState";
import { ProxyPicker } from "./ProxyPicker";
import { RotationGroup } from "./RotationGroup";

const CONNECTING: readonly ConnState[] = ["connected", "reconnecting", "connecting"];

export function Hero({ mode, list, listError, onRetryList, picked, onPicked, clock, onIpChanged }: {
  mode: ConnMode | null;
  list: ProxyRows | null;
  listError: string | null;
  onRetryList: () => void;
  picked: number | null;
  onPicked: (id: number) => void;
  clock: number;
  onIpChanged: (answer: CurrentIp) => void;
}) {
  const t = useTranslate();
  const app = useApp();
  const { status, settings, connBusy } = app;
  const android = useIsAndroid();
  const platform = usePlatform();
  const state: ConnState = status?.state ?? "disconnected";
  const activeId = state !== "disconnected" ? status?.proxyId ?? null : null;
  const lastProxyId = settings?.lastProxyId ?? null;
  // Kept across the clock's ticks: with every proxy dead the rule reads the whole list.
  const choice = useMemo(() => proxyChoice(list, activeId, picked, lastProxyId), [list, activeId, picked, lastProxyId]);
  const inUse = LIVE.includes(state) ? list?.byId(status?.proxyId) ?? null : null;
  const listReady = list !== null && list.length > 0;
  const idle = state === "disconnected" || state === "error";
  const kill = killChip(mode, status, settings);
  const powerOff = !status || connBusy || (idle && !listReady);
  // A new button for each state, so that a reader says its new name (Kết nối, Huỷ, Ngắt kết nối) as focus follows.
  const { ref: powerRef, ...followed } = useRedrawnFocus<HTMLButtonElement>(state);
  const power = useFocusKeeping<HTMLButtonElement>(powerOff, followed);

  const onPower = () => {
    if (powerOff) return;
    if (!idle) void app.disconnect();
    else if (listReady) void app.connect(choice.auto ? undefined : choice.id);
  };

  const onPick = (id: number) => {
    onPicked(id);
    if (CONNECTING.includes(state) && id !== status?.proxyId) {
      const row = list?.byId(id);
      app.toast(t("home.switching", { name: row ? row.name : t("home.otherProxy") }), "info");
      void app.connect(id);
    }
  };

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
  // A connection may come with a notice too (its desktop proxy left off by the user).
  const hint = status?.error && state !== "disconnected" && state !== "connecting" ? status.error : t(`home.hint.${state}`);

  return (
    <section className={`hero hero--${state}`} aria-labelledby="home-state">
      <p className="hero__state" id="home-state" role="status" aria-live="polite">
        <span className="hero__icon">{stateIcon}</span>
        <span>{status ? stateLabel(state) : t("home.readingState")}</span>
      </p>
      <p className="hero__hint">{hint}</p>
      {android && !platform.vpnPermission && idle && (
        <p className="hero__vpn">
          <Icon name="info" />
          <span>{t("home.vpnPermission")}</span>
        </p>
      )}

      <button
        key={state}
        ref={powerRef}
        type="button"
        className={`power power--${state}`}
        {...power}
        onClick={onPower}
      >
        <svg className="power__ring" viewBox="0 0 100 100" aria-hidden="true">
          <circle cx="50" cy="50" r="46" />
        </svg>
        <Icon name="power_settings_new" size={48} className="power__glyph" />
        <span>{t(`home.btn.${state}`)}</span>
      </button>

      <div className="chips" role="group" aria-label={t("home.modeChips")}>
        <span className="chip">
          {t(mode === "systemProxy" ? "mode.systemProxy" : mode === "tun" ? "mode.tun" : "mode.unknown")}
        </span>
        {(!android || status?.killSwitchActive) && <span className={`chip chip--${kill.kind}`}>{t(kill.key)}</span>}
      </div>

      <RotationGroup inUse={inUse} clock={clock} onIpChanged={onIpChanged} />

      <ProxyPicker list={list} error={listError} onRetry={onRetryList} choice={choice} disabled={connBusy} onPick={onPick} />
    </section>
  );
}
