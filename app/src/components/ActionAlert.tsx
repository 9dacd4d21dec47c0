// An action's failure shown where the action was started (in its dialog, on its card) and heard there at once: a
// modal dialog makes the page's announcer and toasts inert, and an error said after the dialog has closed would
// follow, and contradict, a later try's success. Each failure is an element of its own, so a second try failing the
// same way is heard again; the control that was used keeps focus (it was only marked disabled while its call ran).
// The alert is brought into view where it appears (the end of a tall dialog's body, a card below the window's
// edge), clear of the toasts: a press whose failure is out of sight seems to do nothing.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { Icon } from "./Icon";
import { bringIntoView } from "./useFocusInView";

export interface Failure {
  id: number;
  text: string;
}

/** failure: the one shown, if any; fail: shows a new one; clear: takes it away (a new try, a new opening). */
export function useFailure() {
  const [failure, setFailure] = useState<Failure | null>(null);
  const next = useRef(0);
  const fail = useCallback((text: string) => setFailure({ id: ++next.current, text }), []);
  const clear = useCallback(() => setFailure(null), []);
  return { failure, fail, clear };
}

/** The failure as an alert: an error icon, an optional bold title, the back end's text unchanged. along: the
 * nearest element around the alert that is brought into view with it (a setting's row, its control beside it). */
export function ActionAlert({ failure, title, className, along }: {
  failure: Failure | null;
  title?: string;
  className?: string;
  along?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const id = failure?.id;
  useLayoutEffect(() => {
    const el = ref.current;
    if (id !== undefined && el) bringIntoView((along && el.closest(along)) || el, true);
  }, [id, along]);
  if (!failure) return null;
  return (
    <div key={failure.id} ref={ref} className={`form-alert${className ? ` ${className}` : ""}`} role="alert">
      <Icon name="error" />
      <p>
        {title && <><strong>{title}</strong> </>}
        {failure.text}
      </p>
    </div>
  );
}
