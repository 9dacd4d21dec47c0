// A control disabled while it holds focus (most often by its own action: connect, save, switch) would drop focus to
// the page's body; it stays focusable instead, marked disabled for assistive technology (aria-disabled) and doing
// nothing, until focus leaves it. The window losing focus (a file chooser, a global hot key pressed in another
// program) is no leaving: the control is still the page's focused one, and takes focus again when the window does.
import { useState, type FocusEvent } from "react";

/** Whether a blur is only the window losing focus: the element stays the page's focused one. */
export const windowBlur = (e: FocusEvent<HTMLElement>) => document.activeElement === e.currentTarget;

export function useFocusKeeping<T extends HTMLElement>(disabled: boolean, own?: { onFocus?: (e: FocusEvent<T>) => void; onBlur?: (e: FocusEvent<T>) => void }) {
  const [focused, setFocused] = useState(false);
  return {
    disabled: disabled && !focused,
    "aria-disabled": disabled || undefined,
    onFocus: (e: FocusEvent<T>) => {
      setFocused(true);
      own?.onFocus?.(e);
    },
    onBlur: (e: FocusEvent<T>) => {
      if (!windowBlur(e)) setFocused(false);
      own?.onBlur?.(e);
    },
  };
}
