// A control disabled while it holds focus (most often by its own action: connect, save, switch) would drop focus to
// the page's body; it stays focusable instead, marked disabled for assistive technology (aria-disabled) and doing
// nothing, until focus leaves it.
import { useState, type FocusEvent } from "react";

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
      setFocused(false);
      own?.onBlur?.(e);
    },
  };
}
