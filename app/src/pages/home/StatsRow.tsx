// The four cards under the hero: the exit IP, the time connected, the speed and the data used.
import type { Traffic } from "../../bridge/proxyTypes";
import { Flag } from "../../components/Flag";
import { Icon } from "../../components/Icon";
import { useFocusKeeping } from "../../components/useFocusKeeping";
import { IpCopy } from "../../components/IpCopy";
import { Spinner } from "../../components/states";
import { formatBytes, formatElapsed, formatRate, stateLabel } from "../../format/format";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { ipLocation } from "./homeState";
import type { ExitIp } from "./useExitIp";

export function StatsRow({ ip, traffic, clock }: { ip: ExitIp; traffic: Traffic | null; clock: number }) {
  const t = useTranslate();
  const { status } = useApp();
  const connected = status?.state === "connected";
  const recheck = useFocusKeeping<HTMLButtonElement>(ip.lookup);
  return (
    <div className="stats">
      <section className="card stat stat--ip">
        <div className="card__head">
          <h2 className="card__title">{t("home.ip")}</h2>
          <button
            type="button"
            className="icon-btn icon-btn--sm"
            aria-label={t("home.ipRecheck")}
            title={t("home.ipRecheck")}
            {...recheck}
            onClick={ip.lookup ? undefined : ip.recheck}
          >
            <Icon name="refresh" />
          </button>
        </div>
        {ip.lookup && !ip.answer ? (
          <Spinner label={t("home.ipLoading")} />
        ) : ip.error && !ip.answer?.ip ? (
          <p className="stat__error">{ip.error}</p>
        ) : (
          <>
            <div className={`stat__ip stat__value${ip.lookup ? " is-stale" : ""}`}>
              <Flag code={ip.answer?.countryCode} withCode={false} />
              {ip.answer?.ip ? <IpCopy ip={ip.answer.ip} /> : "–"}
            </div>
            <p className="stat__sub">{ipLocation(ip.answer, t("home.unknownLocation"))}</p>
          </>
        )}
      </section>

      <section className="card stat">
        <h2 className="card__title">
          <Icon name="schedule" /> {t("home.connectedFor")}
        </h2>
        <p className="stat__value">{connected ? formatElapsed(status?.since, clock) ?? "00:00:00" : "–"}</p>
        <p className="stat__sub">{connected && status?.proxyName ? status.proxyName : stateLabel("disconnected")}</p>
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
  );
}
