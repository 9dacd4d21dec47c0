// Under the table: the page navigation when there is more than one page, and the rows-per-page choice.
import { Button } from "../../components/Button";
import { formatNumber } from "../../format/format";
import { PAGE_SIZES, type PageSize } from "../../format/pageSize";
import { useTranslate } from "../../i18n/react";

export function PagerBar({ page, pages, from, to, size, onPage, onSize }: {
  page: number;
  pages: number;
  from: number;
  to: number;
  size: PageSize;
  onPage: (page: number) => void;
  onSize: (value: string) => void;
}) {
  const t = useTranslate();
  return (
    <div className="pager-bar">
      {pages > 1 ? (
        <nav className="pager" aria-label={t("proxies.pager")}>
          <Button collapse="toolbar" icon="chevron_left" label={t("proxies.prev")} disabled={page <= 1} onClick={() => onPage(page - 1)} />
          <span className="pager__info">
            {t("proxies.pageInfo", { page: formatNumber(page), pages: formatNumber(pages), from: formatNumber(from), to: formatNumber(to) })}
          </span>
          <Button collapse="toolbar" className="btn--icon-end" icon="chevron_right" label={t("proxies.next")}
            disabled={page >= pages} onClick={() => onPage(page + 1)} />
        </nav>
      ) : (
        <span />
      )}
      <div className="pager-size">
        <label htmlFor="px-page-size">{t("proxies.pageSize")}</label>
        <select id="px-page-size" className="input" value={String(size)} onChange={(e) => onSize(e.target.value)}>
          {PAGE_SIZES.map((s) => (
            <option key={s} value={String(s)}>
              {s === "all" ? t("proxies.pageSizeAll") : formatNumber(s)}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
}
