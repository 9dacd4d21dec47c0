// A drop-down of texts drawn by the page, found by typing their starts: the list page's group filter and Settings'
// rotation group, each a row of 32 px and twelve rows in view. Closed, it keeps whole the tail that tells its entry
// apart from the others (long group names often share their heads).
import { useMemo } from "react";
import { distinctTailFrom } from "./distinctTail";
import { useDropDown } from "./useDropDown";
import { useTextFind } from "./useTextFind";

const ROW_PX = 32;
const VIEW_ROWS = 12;

/** chosen: the entry the closed drop-down shows (-1: none of them); onChoose is told only of another entry. */
export function useTextDropDown(id: string, texts: readonly string[], chosen: number, onChoose: (index: number) => void) {
  const find = useTextFind(texts);
  const chosenTail = useMemo(() => (chosen >= 0 ? distinctTailFrom(texts, chosen) : 0), [texts, chosen]);
  return useDropDown({
    id,
    count: texts.length,
    rowPx: ROW_PX,
    viewRows: VIEW_ROWS,
    entry: (index) => ({ id: `${id}-opt-${index}`, label: texts[index] }),
    closedIndex: chosen,
    onChoose: (index) => {
      if (index >= 0 && index !== chosen) onChoose(index);
    },
    find,
    tailFrom: (index) => (index === chosen ? chosenTail : distinctTailFrom(texts, index)),
  });
}
