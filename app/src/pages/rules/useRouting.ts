// The Rules page's own copy of the routing: read on entry, saved whole at every change (one save after another),
// whether the running connection must restart to use it, and "Apply now".
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import type { Routing } from "../../bridge/types";
import { translateNow } from "../../i18n/runtime";
import { useApp } from "../../state/AppContext";
import { useLive } from "../../state/useLive";

interface RoutingReply {
  routing: Routing;
  needsReconnect: boolean;
}

export interface RoutingState {
  routing: Routing | null;
  loadError: string | null;
  retry: () => void;
  needsReconnect: boolean;
  saving: boolean;
  /** Saves the whole routing; with a success text that becomes a toast. True when saved. */
  save: (next: Routing, successText?: string) => Promise<boolean>;
  applying: boolean;
  applyNow: () => Promise<void>;
}

export function useRouting(): RoutingState {
  const live = useLive();
  const { status, toast } = useApp();
  const [routing, setRouting] = useState<Routing | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [needsReconnect, setNeedsReconnect] = useState(false);
  const [saving, setSaving] = useState(false);
  const [applying, setApplying] = useState(false);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const pending = useRef(0);

  const take = useCallback((reply: RoutingReply) => {
    setRouting(reply.routing);
    setNeedsReconnect(reply.needsReconnect);
  }, []);

  const fetchRouting = useCallback(() => {
    live(api.getRouting() as Promise<RoutingReply>).then(take, (e: unknown) => setLoadError(errorText(e)));
  }, [live, take]);
  useEffect(fetchRouting, [fetchRouting]);
  const retry = () => {
    setLoadError(null);
    fetchRouting();
  };

  // A connection made, ended or switched may run with other rules than the stored ones.
  const loaded = routing !== null;
  const state = status?.state;
  const proxyId = status?.proxyId;
  useEffect(() => {
    if (!loaded) return;
    live(api.getRouting() as Promise<RoutingReply>).then(
      (reply) => setNeedsReconnect(reply.needsReconnect),
      () => undefined,
    );
  }, [loaded, state, proxyId, live]);

  const save = useCallback(
    (next: Routing, successText?: string): Promise<boolean> => {
      pending.current += 1;
      setSaving(true);
      const job = queue.current.then(async () => {
        try {
          const reply = (await api.saveRouting(next)) as RoutingReply;
          take(reply);
          if (successText) toast(successText, "success");
          return true;
        } catch (e) {
          toast(`${translateNow("rules.saveError")}: ${errorText(e)}`, "error");
          return false;
        } finally {
          pending.current -= 1;
          if (pending.current === 0) setSaving(false);
        }
      });
      queue.current = job;
      return job;
    },
    [take, toast],
  );

  const applyNow = async () => {
    setApplying(true);
    const applied = api.applyRouting().then(
      () => {
        toast(translateNow("rules.applied"), "success");
        return true;
      },
      (e: unknown) => {
        toast(errorText(e), "error");
        return false;
      },
    );
    if (await live(applied)) setNeedsReconnect(false);
    setApplying(false);
  };

  return { routing, loadError, retry, needsReconnect, saving, save, applying, applyNow };
}
