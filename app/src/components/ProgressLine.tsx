// How far a long operation has come: its text and a bar named by it, read out politely as it changes.
import { useId } from "react";

export function ProgressLine({ text, done, total }: { text: string; done: number; total: number }) {
  const id = useId();
  return (
    <div className="progress" role="status">
      <span id={id} className="progress__text">
        {text}
      </span>
      <progress className="progress__bar" max={total} value={done} aria-labelledby={id} />
    </div>
  );
}
