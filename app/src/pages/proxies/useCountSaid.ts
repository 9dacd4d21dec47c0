// What the user's own change of the list did, said once: the count once the rows answering a search (after its
// typing pause) or a filter are shown, the page's place after a page turn, the count with the selection after a
// row is picked. The count line and the pager only change their text in place, which WebKitGTK does not report; a
// change the user did not make (a filter following an edit, a selection emptied by a filter) is not said.
import { useCallback, useEffect, useRef } from "react";
import { useAnnounce } from "../../frame/Announcer";
import { formatNumber } from "../../format/format";
import type { Translate } from "../../i18n/react";

export type Asked = "count" | "page" | "selection";

/** The count line: the rows the filters let through, and how many are chosen. */
export function countLine(t: Translate, count: number, selected: number): string {
  return t("proxies.count", { count: formatNumber(count) }) + (selected > 0 ? t("proxies.selectedCount", { count: formatNumber(selected) }) : "");
}

/** Returns ask, told of each such change before it is made. `shown.ready`: the rows shown answer the filter. */
export function useCountSaid(lines: Record<Asked, string>, shown: { filter: unknown; page: number; ready: boolean }) {
  const announce = useAnnounce();
  const seen = useRef({ filter: shown.filter, page: shown.page });
  const asked = useRef<{ what: Asked; filter: unknown; page: number } | null>(null);
  const ask = useCallback((what: Asked) => {
    asked.current = { what, ...seen.current };
  }, []);
  const { filter, page, ready } = shown;
  useEffect(() => {
    seen.current = { filter, page };
    const wish = asked.current;
    if (!wish) return;
    const done =
      wish.what === "count" ? filter !== wish.filter && ready : wish.what === "page" ? page !== wish.page : true;
    if (!done) return;
    asked.current = null;
    announce(lines[wish.what]);
  });
  return ask;
}
