// The rotation controls of a live connection: the countdown chip and "Rotate now" while rotation is on, and
// "Change IP" for a proxy with an IP-change link; then the rotation's last failure.
import { useState } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import type { CurrentIp, ProxyRow } from "../../bridge/proxyTypes";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { useLive } from "../../state/useLive";
import { LIVE, countdown } from "./homeState";

export function RotationGroup({ inUse, clock, onIpChanged }: {
  inUse: ProxyRow | null;
  clock: number;
  onIpChanged: (answer: CurrentIp) => void;
}) {
  const t = useTranslate();
  const live = useLive();
  const { status, settings, connBusy, toast } = useApp();
  const [rotateBusy, setRotateBusy] = useState(false);
  const [changeBusy, setChangeBusy] = useState(false);
  const state = status?.state ?? "disconnected";
  const shown = LIVE.includes(state) && settings?.rotateEnabled === true;
  const rotatingNow = rotateBusy || status?.rotating === true;
  const left = status ? countdown(status.nextRotationAt, clock) : null;

  const rotateNow = async () => {
    setRotateBusy(true);
    const done = api.rotateNow().then(
      (s) => toast(t("rotate.done", { name: s.proxyName ?? "" })),
      (e: unknown) => toast(errorText(e), "error"),
    );
    await live(done);
    setRotateBusy(false);
  };

  const changeIp = async () => {
    setChangeBusy(true);
    const done = (api.changeIp() as Promise<CurrentIp>).then(
      (answer) => {
        toast(t("ipChange.doneIp", { ip: answer.ip ?? "–" }));
        return answer;
      },
      (e: unknown) => {
        toast(errorText(e), "error");
        return null;
      },
    );
    const answer = await live(done);
    if (answer) onIpChanged(answer);
    setChangeBusy(false);
  };

  return (
    <>
      {(shown || inUse?.hasIpChangeLink) && (
        <div className="hero__rotate" role="group" aria-label={t("rotate.title")}>
          {shown && (
            <span className="chip chip--accent tabular">
              <Icon name="schedule" />
              {rotatingNow ? t("rotate.running") : left !== null ? t("rotate.in", { time: left }) : t("rotate.on")}
            </span>
          )}
          {shown && (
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
    </>
  );
}
