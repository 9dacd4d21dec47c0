/** Gives focus to what names the page shown: its heading (focusable by script once the frame has drawn the page),
 * else the main area. Where focus would otherwise fall to the page's body, a screen reader hears where it is. */
export function focusPage() {
  (document.querySelector<HTMLElement>("#main .page__title") ?? document.getElementById("main"))?.focus();
}
