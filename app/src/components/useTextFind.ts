// Type-ahead over a drop-down's entries by their texts, for useDropDown's find: the next entry from the one marked
// whose text starts with what was typed, as a native drop-down finds one. The texts are folded once per list.
import { useRef } from "react";
import { fold, lookFor } from "./typeAhead";

export function useTextFind(texts: readonly string[]) {
  const folded = useRef<{ of: readonly string[]; texts: string[] } | null>(null);
  return (text: string, current: number, moveTo: (index: number) => void) => {
    if (folded.current?.of !== texts) folded.current = { of: texts, texts: texts.map(fold) };
    const all = folded.current.texts;
    const count = all.length;
    const { prefix, from } = lookFor(fold(text), current, count);
    for (let k = 0; k < count; k++) {
      const i = (from + k) % count;
      if (all[i].startsWith(prefix)) return moveTo(i);
    }
  };
}
