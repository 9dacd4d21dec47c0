// How far a long operation has come: its text (textKey, told the counts done and total) and a bar named by it,
// read out politely as it changes.
import { useId } from "react";
import { formatNumber } from "../format/format";
import { useTranslate } from "../i18n/react";
import type { Progress } from "../state/useProgress";

export function ProgressLine({ textKey, progress }: { textKey: string; progress: Progress }) {
  const t = useTranslate();
  const id = useId();
  const { done, total } = progress;
  return (
    <div className="progress" role="status">
      <span id={id} className="progress__text">
        {t(textKey, { done: formatNumber(done), total: formatNumber(total) })}
      </span>
      <progress className="progress__bar" max={total} value={done} aria-labelledby={id} />
    </div>
  );
}
