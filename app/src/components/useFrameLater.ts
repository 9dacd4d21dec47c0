// A value that follows another a frame after the one that draws it. A drop-down drawn by the page points its control
// at the marked entry this way: WebKit tells assistive technology of a new active descendant only when it already
// knows that element, and a jump (Page Down, End, a typed name) draws its entry in the same render that marks it.
import { useEffect, useState } from "react";

/** value, each change seen only once the frame after its render has begun. Changes are passed on in order, none
 * dropped, so that keys held down are still followed step by step. */
export function useFrameLater<T>(value: T): T {
  const [later, setLater] = useState(value);
  useEffect(() => {
    requestAnimationFrame(() => requestAnimationFrame(() => setLater(value)));
  }, [value]);
  return later;
}
