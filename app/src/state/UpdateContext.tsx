// The update state shared by the UI: the newest known version, the automatic and manual checks and the dismissed
// version (kept in memory only), with the update bar's and dialog's open state.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { api } from "../bridge/api";
import { errorText, listenEvent } from "../bridge/bridge";
import { bannerAvailable, isRealUpdate, takeIn, type Known, type UpdateInfo } from "../update/updateState";
import { useApp } from "./AppContext";

export type CheckResult = { kind: "error"; message: string } | { kind: "available" } | { kind: "latest" };

export interface UpdateValue {
  known: UpdateInfo | null;
  checkedAt: number | null;
  checking: boolean;
  checkResult: CheckResult | null;
  checkNow: () => Promise<void>;
  bannerAvailable: boolean;
  dismissAvailable: () => void;
  dialogOpen: boolean;
  openDialog: () => void;
  closeDialog: () => void;
}

const UpdateContext = createContext<UpdateValue | null>(null);

export function useUpdate(): UpdateValue {
  const value = useContext(UpdateContext);
  if (!value) throw new Error("useUpdate ngoài UpdateProvider");
  return value;
}

export function UpdateProvider({ children }: { children: ReactNode }) {
  const { settings } = useApp();
  const [state, setState] = useState<Known>({ known: null, checkedAt: null });
  const [checking, setChecking] = useState(false);
  const [checkResult, setCheckResult] = useState<CheckResult | null>(null);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const manual = useRef(false);
  const autoDone = useRef(false);

  const accept = useCallback((info: UpdateInfo) => setState((s) => takeIn(s, info)), []);

  useEffect(() => listenEvent<UpdateInfo>("update-available", (info) => info && accept(info)), [accept]);

  const autoWanted = settings !== null && settings.autoCheckUpdate !== false;
  useEffect(() => {
    if (!autoWanted || autoDone.current) return;
    autoDone.current = true;
    api.checkUpdate().then(
      (info) => info && accept(info as UpdateInfo),
      () => undefined,
    );
  }, [autoWanted, accept]);

  const checkNow = useCallback(async () => {
    if (manual.current) return;
    manual.current = true;
    setChecking(true);
    try {
      const info = (await api.checkUpdate()) as UpdateInfo;
      accept(info);
      if (info.error) setCheckResult({ kind: "error", message: info.error });
      else if (isRealUpdate(info)) {
        setCheckResult({ kind: "available" });
        setDialogOpen(true);
      } else setCheckResult({ kind: "latest" });
    } catch (e) {
      setCheckResult({ kind: "error", message: errorText(e) });
    } finally {
      manual.current = false;
      setChecking(false);
    }
  }, [accept]);

  const known = state.known;
  const value = useMemo<UpdateValue>(
    () => ({
      known,
      checkedAt: state.checkedAt,
      checking,
      checkResult,
      checkNow,
      bannerAvailable: bannerAvailable(known, dismissed),
      dismissAvailable: () => setDismissed(isRealUpdate(known) ? known.latest : null),
      dialogOpen,
      openDialog: () => setDialogOpen(true),
      closeDialog: () => setDialogOpen(false),
    }),
    [known, state.checkedAt, checking, checkResult, checkNow, dismissed, dialogOpen],
  );
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}
