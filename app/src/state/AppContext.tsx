// App-wide state for the unlocked application: status, settings and their save queue, check progress,
// toasts, the running version and the what's-new notice.
import { createContext, useCallback, useContext, useEffect, useEffectEvent, useMemo, useRef, useState, type ReactNode } from "react";
import { api } from "../bridge/api";
import { CHECK_BATCH_MS, listenBatched } from "../bridge/batchedEvents";
import { errorText, listenEvent } from "../bridge/bridge";
import type { CheckProgress, Settings, Status } from "../bridge/types";
import { translateNow } from "../i18n/runtime";
import { applyAppearance } from "./appearance";
import { useLive } from "./useLive";
import { whatsNewDecision, type WhatsNew } from "./version";

export { THEME_KEY, applyTheme, restoreTheme } from "./theme";
export { applyAppearance } from "./appearance";

export type ToastKind = "success" | "error" | "info";
export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  leaving: boolean;
  /** Not said to screen readers: what it says is heard otherwise (the Import report takes focus under its figures). */
  quiet: boolean;
  /** What it tells of, where a newer line about the same makes it untrue (see the announcer). */
  about?: string;
}
export type ToastHeard = Pick<Toast, "quiet" | "about">;
/** The toasts and lines about the connection: its state, and what connecting or disconnecting did. */
export const ABOUT_CONNECTION = "connection";

export const TOAST_MS = 4500;
export const ERROR_TOAST_MS = 9000;
export const TOAST_EXIT_MS = 200;
const MAX_TOASTS = 4;

export interface AppValue {
  status: Status | null;
  statusError: string | null;
  reloadStatus: () => Promise<void>;
  connBusy: boolean;
  connect: (id?: number | null) => Promise<void>;
  disconnect: () => Promise<void>;
  settings: Settings | null;
  settingsError: string | null;
  reloadSettings: () => Promise<void>;
  /** Saves the patch after the saves before it; a failure goes to failed where given (the place the change was
   * made shows it), else to an error toast. */
  saveSettings: (patch: Partial<Settings>, failed?: (text: string) => void) => Promise<boolean>;
  settingsSaving: boolean;
  check: CheckProgress | null;
  startCheck: (ids: number[]) => Promise<void>;
  cancelCheck: () => Promise<void>;
  toasts: Toast[];
  toast: (text: string, kind?: ToastKind, heard?: Partial<ToastHeard>) => void;
  dismissToast: (id: number) => void;
  /** Starts removing every toast about one thing (an action's success, once the same action has failed). */
  dismissAbout: (about: string) => void;
  appVersion: string | null;
  updatedFrom: string | null;
  updateNotice: boolean;
  dismissUpdate: () => void;
}

const AppContext = createContext<AppValue | null>(null);

export function useApp(): AppValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp ngoài AppProvider");
  return value;
}

export function AppProvider({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<Status | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [connBusy, setConnBusy] = useState(false);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [settingsError, setSettingsError] = useState<string | null>(null);
  const [settingsSaving, setSettingsSaving] = useState(false);
  const [check, setCheck] = useState<CheckProgress | null>(null);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [appVersion, setAppVersion] = useState<string | null>(null);

  const live = useLive();
  const nextToastId = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const latestSettings = useRef<Settings | null>(null);
  const saveChain = useRef<Promise<unknown>>(Promise.resolve());
  const pendingSaves = useRef(0);

  const later = useCallback((ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      run();
    }, ms);
    timers.current.add(timer);
  }, []);

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const dismissToast = useCallback(
    (id: number) => {
      setToasts((list) => (list.some((t) => t.id === id) ? list.map((t) => (t.id === id ? { ...t, leaving: true } : t)) : list));
      later(TOAST_EXIT_MS, () => setToasts((list) => list.filter((t) => t.id !== id)));
    },
    [later],
  );

  const dismissAbout = useCallback(
    (about: string) => {
      setToasts((list) => (list.some((t) => t.about === about) ? list.map((t) => (t.about === about ? { ...t, leaving: true } : t)) : list));
      later(TOAST_EXIT_MS, () => setToasts((list) => list.filter((t) => !(t.about === about && t.leaving))));
    },
    [later],
  );

  const toast = useCallback(
    (text: string, kind: ToastKind = "success", heard: Partial<ToastHeard> = {}) => {
      const id = ++nextToastId.current;
      const shown = { id, kind, text, leaving: false, quiet: heard.quiet ?? false, about: heard.about };
      setToasts((list) => [...list.slice(-(MAX_TOASTS - 1)), shown]);
      later(kind === "error" ? ERROR_TOAST_MS : TOAST_MS, () => dismissToast(id));
    },
    [later, dismissToast],
  );

  // Every change of the status comes as an event: a read asked before the latest event may answer with an older
  // status after it (a page opened while connecting stayed on "connecting"), so its answer is dropped.
  const statusEvents = useRef(0);
  const fetchStatus = useCallback(() => {
    const asked = statusEvents.current;
    return live(api.getStatus()).then(
      (s) => (asked === statusEvents.current ? setStatus(s) : undefined),
      (e: unknown) => setStatusError(errorText(e)),
    );
  }, [live]);
  const reloadStatus = useCallback(async () => {
    setStatusError(null);
    await fetchStatus();
  }, [fetchStatus]);

  const fetchSettings = useCallback(
    () =>
      live(api.getSettings()).then(
        (s) => {
          latestSettings.current = s;
          setSettings(s);
          void applyAppearance(s);
        },
        (e: unknown) => setSettingsError(errorText(e)),
      ),
    [live],
  );
  const reloadSettings = useCallback(async () => {
    setSettingsError(null);
    await fetchSettings();
  }, [fetchSettings]);

  const saveSettings = useCallback(
    (patch: Partial<Settings>, failed?: (text: string) => void): Promise<boolean> => {
      pendingSaves.current += 1;
      const job = saveChain.current.then(async () => {
        try {
          const base = latestSettings.current;
          if (!base) return false;
          setSettingsSaving(true);
          try {
            const saved = await api.saveSettings({ ...base, ...patch });
            latestSettings.current = saved;
            setSettings(saved);
            if (pendingSaves.current === 1) await applyAppearance(saved);
            return true;
          } catch (e) {
            if (failed) failed(errorText(e));
            else toast(errorText(e), "error");
            return false;
          }
        } finally {
          pendingSaves.current -= 1;
          if (pendingSaves.current === 0) setSettingsSaving(false);
        }
      });
      saveChain.current = job.catch(() => undefined);
      return job;
    },
    [toast],
  );

  // A connect or disconnect started here: its answer replaces the status, a failure becomes a toast.
  const connection = useCallback(
    async (call: Promise<Status>, done?: () => void) => {
      setConnBusy(true);
      const answer = call.then(
        (s) => {
          setStatus(s);
          done?.();
        },
        (e: unknown) => toast(errorText(e), "error", { about: ABOUT_CONNECTION }),
      );
      await live(answer);
      setConnBusy(false);
    },
    [live, toast],
  );
  const connect = useCallback(
    (id?: number | null) => connection(id === undefined || id === null ? api.connectFirst() : api.connect(id)),
    [connection],
  );
  const disconnect = useCallback(
    () => connection(api.disconnect(), () => toast(translateNow("toast.disconnected"), "info", { about: ABOUT_CONNECTION })),
    [connection, toast],
  );

  const startCheck = useCallback(
    async (ids: number[]) => {
      if (ids.length === 0) return;
      setCheck({ done: 0, total: ids.length });
      try {
        await live(api.checkProxies(ids));
      } catch (e) {
        setCheck(null);
        toast(errorText(e), "error");
      }
    },
    [live, toast],
  );

  const cancelCheck = useCallback(async () => {
    try {
      await live(api.cancelCheck());
    } catch (e) {
      toast(errorText(e), "error");
    }
  }, [live, toast]);

  // Start: status and settings side by side, the events for the provider's whole life, the running version.
  useEffect(() => {
    void fetchStatus();
    void fetchSettings();
    const progress = listenBatched<CheckProgress>(
      "check-progress",
      (batch) => {
        const p = batch[batch.length - 1];
        setCheck(p.done >= p.total ? null : { done: p.done, total: p.total });
      },
      CHECK_BATCH_MS,
    );
    const stops = [
      listenEvent<Status>("status", (s) => {
        ++statusEvents.current;
        setStatus(s);
      }),
      progress.stop,
      listenEvent<{ total: number; cancelled: boolean }>("check-done", (p) => {
        progress.drop();
        setCheck(null);
        if (p.cancelled) toast(translateNow("toast.checkCancelled"), "info");
        else toast(translateNow("toast.checkDone", { count: p.total }), "success");
      }),
    ];
    live(api.appVersion()).then(setAppVersion, () => undefined);
    return () => stops.forEach((stop) => stop());
  }, [fetchStatus, fetchSettings, toast, live]);

  // What's new: decided once, as soon as both the settings and the running version are known.
  const [whatsNew, setWhatsNew] = useState<WhatsNew | null>(null);
  if (whatsNew === null && settings && appVersion) setWhatsNew(whatsNewDecision(appVersion, settings.lastSeenVersion));
  const saveSeen = useEffectEvent(() => {
    if (appVersion) void saveSettings({ lastSeenVersion: appVersion });
  });
  useEffect(() => {
    if (whatsNew?.kind === "save") saveSeen();
  }, [whatsNew]);
  const [noticeDismissed, setNoticeDismissed] = useState(false);
  const updatedFrom = whatsNew?.kind === "notice" ? whatsNew.from : null;
  const updateNotice = updatedFrom !== null && !noticeDismissed;

  const dismissUpdate = useCallback(() => {
    setNoticeDismissed(true);
    if (appVersion) void saveSettings({ lastSeenVersion: appVersion });
  }, [appVersion, saveSettings]);

  const value = useMemo<AppValue>(
    () => ({
      status, statusError, reloadStatus, connBusy, connect, disconnect, settings, settingsError, reloadSettings,
      saveSettings, settingsSaving, check, startCheck, cancelCheck, toasts, toast, dismissToast, dismissAbout, appVersion,
      updatedFrom, updateNotice, dismissUpdate,
    }),
    [
      status, statusError, reloadStatus, connBusy, connect, disconnect, settings, settingsError, reloadSettings,
      saveSettings, settingsSaving, check, startCheck, cancelCheck, toasts, toast, dismissToast, dismissAbout, appVersion,
      updatedFrom, updateNotice, dismissUpdate,
    ],
  );

  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}
