// The outermost layer: loading, the lock-state error, the lock screen, or the whole application.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { api } from "../bridge/api";
import { errorText, onLocked } from "../bridge/bridge";
import type { LockStatus } from "../bridge/types";
import { hotkeysWork, type HotkeyStatus } from "../pages/settings/settingsForm";
import { focusPage } from "../components/focusPage";
import { ErrorState, Spinner } from "../components/states";
import { useTranslate } from "../i18n/react";
import { setLanguage } from "../i18n/runtime";
import { applyTheme, isTheme } from "../state/theme";
import { useLive } from "../state/useLive";
import { LockScreen, type LockReach } from "./LockScreen";

type GateState = { kind: "loading" } | { kind: "error"; message: string } | { kind: "ready"; lock: LockStatus };

/** Whether a tray shows the app and whether the hot keys work, asked while locked so that the lock screen names
 * them only where they are. */
async function reachShown(): Promise<LockReach> {
  try {
    const status = (await api.hotkeyStatus()) as HotkeyStatus;
    return { tray: status.tray === true, hotkeys: hotkeysWork(status) };
  } catch {
    return { tray: false, hotkeys: false };
  }
}

export interface LockValue {
  lock: LockStatus;
  setLock: (status: LockStatus) => void;
  lockNow: () => Promise<void>;
}

const LockContext = createContext<LockValue | null>(null);

export function useLock(): LockValue {
  const value = useContext(LockContext);
  if (!value) throw new Error("useLock ngoài LockGate");
  return value;
}

export function LockGate({ children }: { children: ReactNode }) {
  const t = useTranslate();
  const [state, setState] = useState<GateState>({ kind: "loading" });
  const [reach, setReach] = useState<LockReach>({ tray: false, hotkeys: false });
  const live = useLive();

  const accept = useCallback(
    async (status: LockStatus) => {
      if (status.locked) {
        if (isTheme(status.theme)) applyTheme(status.theme);
        const [shown] = await live(Promise.all([reachShown(), setLanguage(status.language)]));
        setReach(shown);
      }
      setState({ kind: "ready", lock: status });
    },
    [live],
  );

  // Only the latest read counts: a read asked while locked that answers after a later one (the unlock's) would
  // put the lock screen back over an unlocked app.
  const reads = useRef(0);
  const read = useCallback(() => {
    const asked = ++reads.current;
    const latest = () => asked === reads.current;
    return live(api.lockStatus()).then(
      (status) => (latest() ? accept(status) : undefined),
      (e: unknown) => {
        if (latest()) setState({ kind: "error", message: errorText(e) });
      },
    );
  }, [accept, live]);

  useEffect(() => {
    void read();
    return onLocked(() => void read());
  }, [read]);

  const setLock = useCallback((lock: LockStatus) => setState({ kind: "ready", lock }), []);
  const lockNow = useCallback(async () => {
    const status = await api.lockNow();
    ++reads.current;
    await accept(status);
  }, [accept]);
  const lock = state.kind === "ready" ? state.lock : null;

  // Unlocked, the application is built anew where the lock screen's field held focus: the page's heading takes it,
  // as on a page change, instead of the page's body.
  const showsApp = lock !== null && !lock.locked;
  const wasLocked = useRef(false);
  useLayoutEffect(() => {
    if (showsApp && wasLocked.current) focusPage();
    wasLocked.current = lock?.locked === true;
  }, [showsApp, lock]);
  const value = useMemo(() => (lock ? { lock, setLock, lockNow } : null), [lock, setLock, lockNow]);

  if (state.kind === "loading") {
    return (
      <div className="lock-screen">
        <Spinner label={t("common.loading")} />
      </div>
    );
  }
  if (state.kind === "error") {
    return (
      <div className="lock-screen">
        <div className="lock-card card">
          <ErrorState title={t("lock.loadError")} message={state.message} onRetry={() => void read()} />
        </div>
      </div>
    );
  }
  if (state.lock.locked) return <LockScreen status={state.lock} reach={reach} onUnlocked={() => void read()} />;
  return <LockContext.Provider value={value}>{children}</LockContext.Provider>;
}
