// Alt+Down and Alt+Up open a focused drop-down, as GTK's combo boxes do. WebKitGTK takes them for Down and Up on a
// closed <select> and changes its value instead; it opens its popup on a Space key press, which it acts on also
// when the page sends it, so the page sends one in their place.
import { useEffect } from "react";
import { inHost } from "../bridge/bridge";
import { currentPlatform } from "../bridge/platform";

const SPACE = { key: " ", code: "Space", keyCode: 32, charCode: 32, which: 32, bubbles: true, cancelable: true };

export function useDropDownKeys() {
  useEffect(() => {
    if (!inHost || currentPlatform().os !== "linux") return;
    const onKey = (e: KeyboardEvent) => {
      if (!e.altKey || e.ctrlKey || e.metaKey || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
      const select = e.target;
      if (!(select instanceof HTMLSelectElement) || select.multiple || select.size > 1 || select.disabled) return;
      e.preventDefault();
      select.dispatchEvent(new KeyboardEvent("keypress", SPACE));
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);
}
