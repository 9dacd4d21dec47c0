// The filters of the proxy list: search text, group and alive state.
import type { GroupCount } from "../../bridge/proxyTypes";
import { Icon } from "../../components/Icon";
import { aliveLabel } from "../../format/format";
import { useTranslate } from "../../i18n/react";
import { GroupFilter } from "./GroupFilter";
import type { AliveFilter } from "./listState";
import type { ProxyList } from "./useProxyList";

export function ListToolbar({ list, groups }: { list: ProxyList; groups: readonly GroupCount[] }) {
  const t = useTranslate();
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
      <GroupFilter value={list.group} groups={groups} onChange={list.setGroup} />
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
