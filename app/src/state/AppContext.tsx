// App-wide state for the unlocked application: status, settings and their save queue, check progress,
// toasts, the running version and the what's-new notice.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { api } from "../bridge/api";
import { errorText, listenEvent } from "../bridge/bridge";
import type { CheckProgress, Settings, Status } from "../bridge/types";
import { translateNow } from "../i18n/runtime";
import { applyAppearance } from "./appearance";
import { whatsNewDecision } from "./version";

export { THEME_KEY, applyTheme, restoreTheme } from "./theme";
export { applyAppearance } from "./appearance";

export type ToastKind = "success" | "error" | "info";
export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  leaving: boolean;
}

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
  saveSettings: (patch: Partial<Settings>) => Promise<boolean>;
  settingsSaving: boolean;
  check: CheckProgress | null;
  startCheck: (ids: number[]) => Promise<void>;
  cancelCheck: () => Promise<void>;
  toasts: Toast[];
  toast: (text: string, kind?: ToastKind) => void;
  dismissToast: (id: number) => void;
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
  const [updatedFrom, setUpdatedFrom] = useState<string | null>(null);
  const [updateNotice, setUpdateNotice] = useState(false);

  const alive = useRef(true);
  const nextToastId = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const latestSettings = useRef<Settings | null>(null);
  const saveChain = useRef<Promise<unknown>>(Promise.resolve());
  const pendingSaves = useRef(0);
  const decided = useRef(false);

  const later = useCallback((ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      if (alive.current) run();
    }, ms);
    timers.current.add(timer);
  }, []);

  useEffect(() => {
    alive.current = true;
    const pending = timers.current;
    return () => {
      alive.current = false;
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

  const toast = useCallback(
    (text: string, kind: ToastKind = "success") => {
      const id = ++nextToastId.current;
      setToasts((list) => [...list.slice(-(MAX_TOASTS - 1)), { id, kind, text, leaving: false }]);
      later(kind === "error" ? ERROR_TOAST_MS : TOAST_MS, () => dismissToast(id));
    },
    [later, dismissToast],
  );

  const reloadStatus = useCallback(async () => {
    setStatusError(null);
    try {
      const s = await api.getStatus();
      if (alive.current) setStatus(s);
    } catch (e) {
      if (alive.current) setStatusError(errorText(e));
    }
  }, []);

  const reloadSettings = useCallback(async () => {
    setSettingsError(null);
    try {
      const s = await api.getSettings();
      if (!alive.current) return;
      latestSettings.current = s;
      setSettings(s);
      void applyAppearance(s);
    } catch (e) {
      if (alive.current) setSettingsError(errorText(e));
    }
  }, []);

  const saveSettings = useCallback(
    (patch: Partial<Settings>): Promise<boolean> => {
      pendingSaves.current += 1;
      const job = saveChain.current.then(async () => {
        try {
          const base = latestSettings.current;
          if (!base) return false;
          setSettingsSaving(true);
          try {
            const saved = await api.saveSettings({ ...base, ...patch });
            latestSettings.current = saved;
            if (alive.current) setSettings(saved);
            if (pendingSaves.current === 1) await applyAppearance(saved);
            return true;
          } catch (e) {
            if (alive.current) toast(errorText(e), "error");
            return false;
          }
        } finally {
          pendingSaves.current -= 1;
          if (pendingSaves.current === 0 && alive.current) setSettingsSaving(false);
        }
      });
      saveChain.current = job.catch(() => undefined);
      return job;
    },
    [toast],
  );

  const connect = useCallback(
    async (id?: number | null) => {
      setConnBusy(true);
      try {
        const s = id === undefined || id === null ? await api.connectFirst() : await api.connect(id);
        if (alive.current) setStatus(s);
      } catch (e) {
        if (alive.current) toast(errorText(e), "error");
      } finally {
        if (alive.current) setConnBusy(false);
      }
    },
    [toast],
  );

  const disconnect = useCallback(async () => {
    setConnBusy(true);
    try {
      const s = await api.disconnect();
      if (!alive.current) return;
      setStatus(s);
      toast(translateNow("toast.disconnected"), "info");
    } catch (e) {
      if (alive.current) toast(errorText(e), "error");
    } finally {
      if (alive.current) setConnBusy(false);
    }
  }, [toast]);

  const startCheck = useCallback(
    async (ids: number[]) => {
      if (ids.length === 0) return;
      setCheck({ done: 0, total: ids.length });
      try {
        await api.checkProxies(ids);
      } catch (e) {
        if (!alive.current) return;
        setCheck(null);
        toast(errorText(e), "error");
      }
    },
    [toast],
  );

  const cancelCheck = useCallback(async () => {
    try {
      await api.cancelCheck();
    } catch (e) {
      if (alive.current) toast(errorText(e), "error");
    }
  }, [toast]);

  const dismissUpdate = useCallback(() => {
    setUpdateNotice(false);
    if (appVersion) void saveSettings({ lastSeenVersion: appVersion });
  }, [appVersion, saveSettings]);

  // Start: status and settings side by side, the events for the provider's whole life, the running version.
  useEffect(() => {
    void reloadStatus();
    void reloadSettings();
    const stops = [
      listenEvent<Status>("status", (s) => setStatus(s)),
      listenEvent<CheckProgress & { item?: unknown }>("check-progress", (p) =>
        setCheck(p.done >= p.total ? null : { done: p.done, total: p.total }),
      ),
      listenEvent<{ total: number; cancelled: boolean }>("check-done", (p) => {
        setCheck(null);
        if (p.cancelled) toast(translateNow("toast.checkCancelled"), "info");
        else toast(translateNow("toast.checkDone", { count: p.total }), "success");
      }),
    ];
    api.appVersion().then(
      (v) => alive.current && setAppVersion(v),
      () => undefined,
    );
    return () => stops.forEach((stop) => stop());
  }, [reloadStatus, reloadSettings, toast]);

  useEffect(() => {
    if (decided.current || !settings || !appVersion) return;
    decided.current = true;
    const decision = whatsNewDecision(appVersion, settings.lastSeenVersion);
    if (decision.kind === "save") void saveSettings({ lastSeenVersion: appVersion });
    if (decision.kind === "notice") {
      setUpdatedFrom(decision.from);
      setUpdateNotice(true);
    }
  }, [settings, appVersion, saveSettings]);

  const value = useMemo<AppValue>(
    () => ({
      status, statusError, reloadStatus, connBusy, connect, disconnect, settings, settingsError, reloadSettings,
      saveSettings, settingsSaving, check, startCheck, cancelCheck, toasts, toast, dismissToast, appVersion,
      updatedFrom, updateNotice, dismissUpdate,
    }),
    [
      status, statusError, reloadStatus, connBusy, connect, disconnect, settings, settingsError, reloadSettings,
      saveSettings, settingsSaving, check, startCheck, cancelCheck, toasts, toast, dismissToast, appVersion,
      updatedFrom, updateNotice, dismissUpdate,
    ],
  );

  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}
