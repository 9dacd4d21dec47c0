// The filters of the proxy list: search text, group and alive state.
import { useMemo } from "react";
import type { GroupCount } from "../../bridge/proxyTypes";
import { Icon } from "../../components/Icon";
import { aliveLabel, formatNumber } from "../../format/format";
import { useLanguage, useTranslate } from "../../i18n/react";
import type { AliveFilter } from "./listState";
import type { ProxyList } from "./useProxyList";

export function ListToolbar({ list, groups }: { list: ProxyList; groups: readonly GroupCount[] }) {
  const t = useTranslate();
  const language = useLanguage();
  // Made again only when the groups or the language change: ten thousand groups are as many options, which every
  // render of the page (a keystroke, a selection, the rows arriving) otherwise made and compared anew.
  const groupOptions = useMemo(
    () =>
      groups.map((g) => (
        <option key={g.name} value={g.name}>
          {`${g.name} (${formatNumber(g.count, 0, language)})`}
        </option>
      )),
    [groups, language],
  );
  return (
    <div className="toolbar" role="search">
      <div className="field">
        <label className="field__label" htmlFor="px-search">
          {t("proxies.search")}
        </label>
        <span className="input-icon">
          <Icon name="search" />
          <input
            id="px-search"
            className="input"
            type="search"
            value={list.typed}
            placeholder={t("proxies.searchPlaceholder")}
            onChange={(e) => list.setTyped(e.target.value)}
          />
        </span>
      </div>
      <div className="field">
        <label className="field__label" htmlFor="px-group">
          {t("proxies.group")}
        </label>
        <select id="px-group" className="input" value={list.group} onChange={(e) => list.setGroup(e.target.value)}>
          <option value="">{t("proxies.allGroups")}</option>
          {groupOptions}
        </select>
      </div>
      <div className="field">
        <label className="field__label" htmlFor="px-alive">
          {t("proxies.status")}
        </label>
        <select id="px-alive" className="input" value={list.alive} onChange={(e) => list.setAlive(e.target.value as AliveFilter)}>
          <option value="all">{t("proxies.all")}</option>
          <option value="alive">{aliveLabel(true)}</option>
          <option value="dead">{aliveLabel(false)}</option>
        </select>
      </div>
    </div>
  );
}
