// A part of the page that goes once its work is done (the banner whose switch was used, the form that set a lock)
// would take focus with it and drop it to the page's body, which a screen reader hears as the whole page. While focus
// is inside such a part, the part stays: focus passes to the control that now does its work (or to the page's heading
// when that control cannot take it), and the part goes as focus leaves it (not as the window loses focus: it is still
// the page's focused part then).
import { useEffectEvent, useLayoutEffect, useRef, useState, type FocusEvent } from "react";
import { focusPage } from "./focusPage";

/** shown: whether to draw the part (wanted, or still holding focus); part: the part's element's attributes. */
export function useFocusHandOff<T extends HTMLElement>(wanted: boolean, next: () => HTMLElement | null | undefined) {
  const ref = useRef<T>(null);
  const [inside, setInside] = useState(false);
  const handOff = useEffectEvent(() => {
    next()?.focus();
    if (ref.current?.contains(document.activeElement)) focusPage();
  });
  useLayoutEffect(() => {
    if (!wanted && inside) handOff();
  }, [wanted, inside]);
  return {
    shown: wanted || inside,
    part: {
      ref,
      onFocus: () => setInside(true),
      onBlur: (e: FocusEvent<T>) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null) && !e.currentTarget.contains(document.activeElement)) setInside(false);
      },
    },
  };
}
