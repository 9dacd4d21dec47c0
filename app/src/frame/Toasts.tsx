import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Icon } from "../components/Icon";
import { useTranslate } from "../i18n/react";
import { useApp } from "../state/AppContext";
import { useAnnounce } from "./Announcer";

const CONTROLS = "button, a, input, select, textarea, label, summary, [role]";

const overlap = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** The toasts sit in the bottom corner at the line's end, unless there they would cover the control that was
 * used last (the one whose action most likely raised them): then they sit in the top corner instead. */
export function Toasts() {
  const { toasts, dismissToast } = useApp();
  const t = useTranslate();
  const region = useRef<HTMLDivElement>(null);
  const used = useRef<DOMRect | null>(null);
  const [top, setTop] = useState(false);

  // Each new toast is said once, an error at once, by the announcer alone: its lines last as long as a reader needs
  // them, and a toast read where it shows is read with its close button's name.
  const announce = useAnnounce();
  const said = useRef(0);
  useEffect(() => {
    for (const toast of toasts) {
      if (toast.id <= said.current) continue;
      said.current = toast.id;
      if (!toast.quiet) announce(toast.text, toast.kind === "error", toast.about);
    }
  }, [toasts, announce]);

  useEffect(() => {
    const note = (e: Event) => {
      const target = e.type === "keydown" ? document.activeElement : e.target;
      if (!(target instanceof Element) || region.current?.contains(target)) return;
      used.current = (target.closest(CONTROLS) ?? target).getBoundingClientRect();
    };
    document.addEventListener("pointerdown", note, true);
    document.addEventListener("keydown", note, true);
    return () => {
      document.removeEventListener("pointerdown", note, true);
      document.removeEventListener("keydown", note, true);
    };
  }, []);

  // Measured in the bottom corner before the frame is painted, so a toast never shows over the control first.
  useLayoutEffect(() => {
    const el = region.current;
    if (!el || toasts.length === 0) return;
    el.classList.remove("toasts--top");
    const atBottom = el.getBoundingClientRect();
    if (top) el.classList.add("toasts--top");
    const covers = used.current !== null && overlap(atBottom, used.current);
    if (covers !== top) setTop(covers);
  }, [toasts, top]);

  return (
    <div ref={region} className={`toasts${top ? " toasts--top" : ""}`}>
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast toast--${toast.kind}${toast.leaving ? " is-leaving" : ""}`}>
          <Icon className="toast__icon" name={toast.kind === "success" ? "check_circle" : toast.kind === "error" ? "error" : "info"} />
          <span className="toast__text">{toast.text}</span>
          <button
            type="button"
            className="icon-btn icon-btn--sm"
            aria-label={t("common.dismissToast")}
            title={t("common.dismissToast")}
            onClick={() => dismissToast(toast.id)}
          >
            <Icon name="close" size={18} />
          </button>
        </div>
      ))}
    </div>
  );
}
