// What changes on the page, said to screen readers: two live regions that stay on the page (polite, and assertive
// for errors), each saying a line as an element of its own. WebKitGTK tells assistive technology about elements
// added to a live region, not about text changed inside one, so a line is never rewritten in place. A line stays for
// a while whatever follows it: a reader reads a line after it hears of it, and on a busy machine a burst (connected,
// a toast, an IP lookup) came before it read the first one, which was gone.
// A modal dialog makes everything outside it inert, these regions too: a line raised while one is open (what the
// dialog's own action did) waits, and is said once the last dialog has closed; of the lines waiting about one thing
// (the connection's state), only the newest is said, since the older ones are no longer true by then. A failure of
// the dialog's own action is shown and heard in the dialog instead.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

/** about: what the line tells of, where a newer line about it makes an older one untrue. */
type Announce = (text: string, urgent?: boolean, about?: string) => void;

const AnnounceContext = createContext<Announce>(() => undefined);
const DialogClosedContext = createContext<() => void>(() => undefined);

/** Says text once to screen readers; urgent: at once, interrupting (errors). */
export function useAnnounce(): Announce {
  return useContext(AnnounceContext);
}

/** Told by a modal dialog once it has left the page: the lines raised while it was open are said. */
export function useDialogClosed(): () => void {
  return useContext(DialogClosedContext);
}

interface Line {
  id: number;
  text: string;
}

const LINE_LIFE_MS = 15_000;
// Enough for any burst; bounds what a flood of toasts leaves in the page.
const MAX_LINES = 20;

const dialogOpen = () => document.querySelector("dialog[open]") !== null;

export function AnnounceProvider({ children }: { children: ReactNode }) {
  const [polite, setPolite] = useState<Line[]>([]);
  const [urgent, setUrgent] = useState<Line[]>([]);
  const next = useRef(0);
  const timers = useRef(new Set<number>());
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((timer) => window.clearTimeout(timer));
  }, []);
  const say = useCallback((line: Line, now: boolean) => {
    const set = now ? setUrgent : setPolite;
    set((lines) => [...lines.slice(1 - MAX_LINES), line]);
    const timer = window.setTimeout(() => {
      timers.current.delete(timer);
      set((lines) => lines.filter((kept) => kept.id !== line.id));
    }, LINE_LIFE_MS);
    timers.current.add(timer);
  }, []);
  const waiting = useRef<{ line: Line; now: boolean; about?: string }[]>([]);
  const announce = useCallback<Announce>(
    (text, now = false, about) => {
      if (!text) return;
      const line = { id: ++next.current, text };
      if (!dialogOpen()) return say(line, now);
      const kept = about === undefined ? waiting.current : waiting.current.filter((held) => held.about !== about);
      waiting.current = [...kept.slice(1 - MAX_LINES), { line, now, about }];
    },
    [say],
  );
  const dialogClosed = useCallback(() => {
    if (dialogOpen() || waiting.current.length === 0) return;
    const lines = waiting.current;
    waiting.current = [];
    for (const { line, now } of lines) say(line, now);
  }, [say]);
  const value = useMemo(() => announce, [announce]);
  // role "log": WebKit keeps an empty region without a role out of its tree, and lines added to a region it does not
  // know are not reported.
  return (
    <AnnounceContext.Provider value={value}>
      <DialogClosedContext.Provider value={dialogClosed}>{children}</DialogClosedContext.Provider>
      <div className="sr-only" role="log" aria-live="polite" aria-relevant="additions text" data-announce="polite">
        {polite.map((line) => <p key={line.id}>{line.text}</p>)}
      </div>
      <div className="sr-only" role="log" aria-live="assertive" aria-relevant="additions text" data-announce="urgent">
        {urgent.map((line) => <p key={line.id}>{line.text}</p>)}
      </div>
    </AnnounceContext.Provider>
  );
}
