// The settings as the page shows them: the saved record with each change whose save is queued or running laid over
// it, so that a control shows its new value the moment it is changed (a screen reader hears the new state, not the
// old one again until the save answers). A failed save takes its change off: the control goes back to the saved
// value, and the failure goes to the caller's failed (shown where the change was made).
import { useCallback, useRef, useState } from "react";
import type { Settings } from "../../bridge/types";

type Changes = Partial<Record<keyof Settings, { value: unknown; n: number }>>;

type Save = (patch: Partial<Settings>, failed?: (text: string) => void) => Promise<boolean>;

export function useShownSettings(saveSettings: Save) {
  const [changes, setChanges] = useState<Changes>({});
  const last = useRef(0);

  /** Shows value at once and saves it; completes with the save's result. */
  const change = useCallback(
    async <K extends keyof Settings>(key: K, value: Settings[K], failed?: (text: string) => void): Promise<boolean> => {
      const n = ++last.current;
      setChanges((c) => ({ ...c, [key]: { value, n } }));
      const saved = await saveSettings({ [key]: value } as Partial<Settings>, failed);
      // A later change of the same key stays shown until its own save answers.
      setChanges((c) => {
        if (c[key]?.n !== n) return c;
        const rest = { ...c };
        delete rest[key];
        return rest;
      });
      return saved;
    },
    [saveSettings],
  );

  /** The saved record with the changes still saving laid over it. */
  const shown = (saved: Settings): Settings =>
    Object.keys(changes).length === 0
      ? saved
      : { ...saved, ...Object.fromEntries(Object.entries(changes).map(([key, laid]) => [key, laid.value])) };
  return { shown, change };
}
