// What changes on the page, said to screen readers: two live regions that stay on the page (polite, and assertive
// for errors), each saying a line as an element of its own. WebKitGTK tells assistive technology about elements
// added to a live region, not about text changed inside one, so a line is never rewritten in place; the last few
// lines stay, so that a reader still finds a line that a quick next one followed.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";

type Announce = (text: string, urgent?: boolean) => void;

const AnnounceContext = createContext<Announce>(() => undefined);

/** Says text once to screen readers; urgent: at once, interrupting (errors). */
export function useAnnounce(): Announce {
  return useContext(AnnounceContext);
}

interface Line {
  id: number;
  text: string;
}

const KEPT_LINES = 3;

export function AnnounceProvider({ children }: { children: ReactNode }) {
  const [polite, setPolite] = useState<Line[]>([]);
  const [urgent, setUrgent] = useState<Line[]>([]);
  const next = useRef(0);
  const announce = useCallback<Announce>((text, now = false) => {
    if (!text) return;
    const line = { id: ++next.current, text };
    (now ? setUrgent : setPolite)((lines) => [...lines.slice(1 - KEPT_LINES), line]);
  }, []);
  const value = useMemo(() => announce, [announce]);
  return (
    <AnnounceContext.Provider value={value}>
      {children}
      <div className="sr-only" aria-live="polite" aria-relevant="additions text" data-announce="polite">
        {polite.map((line) => <p key={line.id}>{line.text}</p>)}
      </div>
      <div className="sr-only" aria-live="assertive" aria-relevant="additions text" data-announce="urgent">
        {urgent.map((line) => <p key={line.id}>{line.text}</p>)}
      </div>
    </AnnounceContext.Provider>
  );
}
