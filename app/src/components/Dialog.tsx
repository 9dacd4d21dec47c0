// A native modal dialog that plays its exit animation before it leaves the page.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useDialogClosed } from "../frame/Announcer";
import { focusPage } from "./focusPage";
import { motionMs } from "./motion";

interface DialogProps {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  busy?: boolean;
  alert?: boolean;
  wide?: boolean;
  describedBy?: string;
}

const FOCUSABLE = "input:not([disabled]), select:not([disabled]), textarea:not([disabled]), button:not([disabled]), a[href]";

const ROW_CONTROLS = "button, input";

/** For a control of a table row: finds the control at its place once the row has been drawn anew (its proxy
 * deleted or renamed by the dialog), so focus goes back where the person was. */
function spotOf(opener: Element | null): () => HTMLElement | null {
  const row = opener?.closest<HTMLElement>("[data-row]");
  const table = row?.closest("table");
  if (!row || !table || !opener) return () => null;
  const at = [...row.querySelectorAll(ROW_CONTROLS)].indexOf(opener);
  return () => {
    const now = table.querySelector<HTMLElement>(`[data-row="${row.dataset.row}"]`);
    return (at < 0 ? null : now?.querySelectorAll<HTMLElement>(ROW_CONTROLS)[at]) ?? now ?? null;
  };
}

export function Dialog(props: DialogProps) {
  const [present, setPresent] = useState(props.open);
  const [closing, setClosing] = useState(false);
  // Opening shows the dialog at once, also while an earlier close is still playing; closing plays the exit first.
  if (props.open && (!present || closing)) {
    setPresent(true);
    setClosing(false);
  } else if (!props.open && present && !closing) {
    setClosing(true);
  }
  useEffect(() => {
    if (!closing) return;
    const timer = setTimeout(() => {
      setPresent(false);
      setClosing(false);
    }, motionMs());
    return () => clearTimeout(timer);
  }, [closing]);
  if (!present) return null;
  return <DialogBox {...props} closing={closing} />;
}

function DialogBox({ title, onClose, children, footer, busy, alert, wide, describedBy, closing }: DialogProps & { closing: boolean }) {
  const ref = useRef<HTMLDialogElement>(null);
  const [titleId] = useState(() => "dlg-" + Math.random().toString(36).slice(2, 10));
  // Where focus goes back to on closing; when that control is gone or disabled, the page's heading takes it, so that
  // it never falls to the page's body.
  const [opener] = useState(() => document.activeElement);
  const [sameSpot] = useState(() => spotOf(opener));
  // What the dialog's action did is said once it has gone (the page outside it was inert, the announcer too).
  const closed = useDialogClosed();

  // A layout effect: its cleanup hands focus back before the dialog leaves the page, so focus never rests on the
  // page's body for a frame in between.
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (!dialog.open) dialog.showModal?.();
    const body = dialog.querySelector<HTMLElement>(".dialog__body");
    if (body && (document.activeElement === body || document.activeElement === dialog)) {
      body.querySelector<HTMLElement>(FOCUSABLE)?.focus();
    }
    return () => {
      if (dialog.open) dialog.close();
      if (dialog.contains(document.activeElement) || document.activeElement === document.body) {
        const back = opener instanceof HTMLElement && opener.isConnected ? opener : sameSpot();
        if (back && !back.matches(":disabled")) back.focus();
        else focusPage();
      }
      closed();
    };
  }, [opener, sameSpot, closed]);

  const onCancel = (e: React.SyntheticEvent) => {
    e.preventDefault();
    if (!busy) onClose();
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    if (!busy) onClose();
  };
  const onClick = (e: React.MouseEvent<HTMLDialogElement>) => {
    if (e.target !== e.currentTarget) return;
    const box = e.currentTarget.querySelector(".dialog__box")?.getBoundingClientRect();
    const outside = !box || e.clientX < box.left || e.clientX > box.right || e.clientY < box.top || e.clientY > box.bottom;
    if (outside && !busy) onClose();
  };

  // An alert dialog is an assertive live region to WebKit, which then reads each of its parts out as it is added:
  // its question is said once instead, as its name and description when it opens.
  const classes = ["dialog", wide ? "dialog--wide" : "", closing ? "is-closing" : ""].filter(Boolean).join(" ");
  return (
    <dialog
      ref={ref}
      className={classes}
      role={alert ? "alertdialog" : undefined}
      aria-live={alert ? "off" : undefined}
      aria-labelledby={titleId}
      aria-describedby={describedBy}
      onCancel={onCancel}
      onKeyDown={onKeyDown}
      onClick={onClick}
    >
      <div className="dialog__box">
        <h2 className="dialog__title" id={titleId}>
          {title}
        </h2>
        <div className="dialog__body">{children}</div>
        {footer && <div className="dialog__footer">{footer}</div>}
      </div>
    </dialog>
  );
}
