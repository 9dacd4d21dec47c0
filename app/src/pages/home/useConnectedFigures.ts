// While connected: a clock renewed every second (the connected time, the rotation countdown) and the traffic,
// asked at once and then every second. Both belong to one connected period: leaving it stops them, and a late
// traffic answer of an earlier period is never shown.
import { useEffect, useState } from "react";
import { api } from "../../bridge/api";
import type { Traffic } from "../../bridge/proxyTypes";
import type { ConnState } from "../../bridge/types";

export function useConnectedFigures(state: ConnState, since: number | null): { traffic: Traffic | null; clock: number } {
  const [clock, setClock] = useState(() => Date.now());
  const [sample, setSample] = useState<{ since: number | null; traffic: Traffic } | null>(null);
  const connected = state === "connected";

  useEffect(() => {
    if (!connected) return;
    const tick = () => {
      setClock(Date.now());
      api.getTraffic().then(
        (traffic) => setSample({ since, traffic: traffic as Traffic }),
        () => undefined,
      );
    };
    const first = setTimeout(tick, 0);
    const timer = setInterval(tick, 1000);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [connected, since]);

  return { traffic: connected && sample?.since === since ? sample.traffic : null, clock };
}
