// Home: the mode banners, the connection hero with its power button and proxy picker, and the exit IP, time and
// traffic cards.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { wholeList } from "../../bridge/heldList";
import { loadPlatformInfo, useIsAndroid, usePlatform } from "../../bridge/platform";
import type { ProxyRows } from "../../bridge/proxyRows";
import { ErrorState } from "../../components/states";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { useLive } from "../../state/useLive";
import { Hero } from "./Hero";
import { shownMode } from "./homeState";
import { ModeBanners } from "./ModeBanners";
import { StatsRow } from "./StatsRow";
import { useConnectedFigures } from "./useConnectedFigures";
import { useExitIp } from "./useExitIp";

export function HomePage() {
  const t = useTranslate();
  const live = useLive();
  const { status, statusError, reloadStatus, settings } = useApp();
  const android = useIsAndroid();
  const platform = usePlatform();
  const state = status?.state ?? "disconnected";

  const [list, setList] = useState<ProxyRows | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [picked, setPicked] = useState<number | null>(null);
  const ip = useExitIp(state, status?.proxyId ?? null, status?.rotating === true);
  const { traffic, clock } = useConnectedFigures(state, status?.since ?? null);

  // The list is read once per visit; the retry of its error state reads it again.
  const fetchList = useCallback(() => {
    live(wholeList()).then(setList, (e: unknown) => setListError(errorText(e)));
  }, [live]);
  useEffect(fetchList, [fetchList]);
  const retryList = () => {
    setListError(null);
    setList(null);
    fetchList();
  };

  // On Android the VPN permission may have been granted by the connection just made.
  useEffect(() => {
    if (android && !platform.vpnPermission && (state === "connected" || state === "error")) void loadPlatformInfo();
  }, [android, platform.vpnPermission, state]);

  const head = (
    <div className="page__head">
      <h1 className="page__title">{t("nav.home")}</h1>
    </div>
  );
  if (!status && statusError) {
    return (
      <div className="page page--home">
        {head}
        <ErrorState title={t("home.statusError")} message={statusError} onRetry={() => void reloadStatus()} />
      </div>
    );
  }

  const mode = shownMode(status, settings);
  return (
    <div className="page page--home">
      {head}
      <ModeBanners mode={mode} />
      <Hero
        mode={mode}
        list={list}
        listError={listError}
        onRetryList={retryList}
        picked={picked}
        onPicked={setPicked}
        clock={clock}
        onIpChanged={ip.take}
      />
      <StatsRow ip={ip} traffic={traffic} clock={clock} />
    </div>
  );
}
