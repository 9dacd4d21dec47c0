// How far a long operation has come: its text (textKey, told the counts done and total) and a bar named by it.
// A reader hears the line through the announcer twice: when it appears and when it reaches the operation's end (its
// total, in the last part of work told in parts), never at each step, which would drown everything else; a region
// whose text changed in place would not be heard from WebKitGTK at all. Inside a modal dialog the announcer would only
// say it once the dialog has gone, no longer true, so there the line is shown alone. A phase without a count (saving,
// the last rows written and committed) shows a bar that moves without a value, not a full one standing still.
import { useEffect, useId, useRef } from "react";
import { formatNumber } from "../format/format";
import { useAnnounce } from "../frame/Announcer";
import { useTranslate } from "../i18n/react";
import type { Progress } from "../state/useProgress";

export function ProgressLine({ textKey, progress, last = true }: {
  textKey: string;
  progress: Progress;
  /** Whether progress is of the operation's last part, so that its total is the operation's end. */
  last?: boolean;
}) {
  const t = useTranslate();
  const announce = useAnnounce();
  const id = useId();
  const line = useRef<HTMLDivElement>(null);
  const said = useRef<"nothing" | "start" | "end">("nothing");
  const { done, total } = progress;
  const text = t(textKey, { done: formatNumber(done), total: formatNumber(total) });
  const ended = last && done >= total;
  useEffect(() => {
    if (said.current === "end" || line.current?.closest("dialog")) return;
    if (said.current === "start" && !ended) return;
    announce(text);
    said.current = ended ? "end" : "start";
  }, [announce, text, ended]);
  return (
    <div className="progress" ref={line}>
      <span id={id} className="progress__text">{text}</span>
      {total === 0 || progress.phase === "saving" ? (
        <progress className="progress__bar" aria-labelledby={id} />
      ) : (
        <progress className="progress__bar" max={total} value={done} aria-labelledby={id} />
      )}
    </div>
  );
}
