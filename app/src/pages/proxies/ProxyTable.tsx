// One page of the proxy table; rows are memoised so a selection change repaints only the rows it touches. A page of
// every row draws only the rows in view.
import { memo, useEffect, useMemo, useRef } from "react";
import type { ProxyRows } from "../../bridge/proxyRows";
import type { ProxyRow } from "../../bridge/proxyTypes";
import { Breakable } from "../../components/Breakable";
import { Button } from "../../components/Button";
import { Flag } from "../../components/Flag";
import { Icon } from "../../components/Icon";
import { IpCopy } from "../../components/IpCopy";
import { TableWindow } from "../../components/TableWindow";
import { useRowFocus } from "../../components/useRowFocus";
import { KIND_LABELS, aliveLabel, countryName, dateParts, formatNumber, hostPort, latencyClass, latencyLabel } from "../../format/format";
import { useTranslate, type Translate } from "../../i18n/react";
import { isSelected, type Selection } from "./selection";

interface TableProps {
  rows: ProxyRows;
  /** The page's first row and the one after its last. */
  start: number;
  end: number;
  /** Every row on one page: only the rows in view are drawn. */
  windowed: boolean;
  page: number;
  loading: boolean;
  selection: Selection;
  /** How much of the page is selected. */
  chosen: "none" | "some" | "all";
  inUseId: number | null;
  checking: boolean;
  connBusy: boolean;
  onToggle: (id: number) => void;
  onTogglePage: () => void;
  onConnect: (id: number) => void;
  onEdit: (id: number) => void;
  onDelete: (id: number) => void;
}

export function ProxyTable(props: TableProps) {
  const t = useTranslate();
  const { rows, selection, chosen } = props;
  const head = useRef<HTMLInputElement>(null);
  const table = useRef<HTMLDivElement>(null);
  const focus = useRowFocus(table, props.end - props.start, props.windowed);
  useEffect(() => {
    if (head.current) head.current.indeterminate = chosen === "some";
  }, [chosen]);
  const cols = useMemo(() => ({
    nameKind: t("proxies.col.nameKind"), server: t("proxies.col.server"), group: t("proxies.col.group"),
    country: t("proxies.col.country"), exitIp: t("proxies.col.exitIp"), latency: t("proxies.col.latency"),
    status: t("proxies.col.status"), checkedAt: t("proxies.col.checkedAt"), actions: t("proxies.col.actions"),
  }), [t]);
  const caption = t("proxies.caption", { page: formatNumber(props.page) });
  const heading = (
    <>
      <caption className="sr-only">{caption}</caption>
      <thead>
        <tr aria-rowindex={1}>
          <th className="col-check" scope="col">
            <input ref={head} type="checkbox" className="check" checked={chosen === "all"} aria-label={t("proxies.selectPage")}
              onChange={props.onTogglePage} />
          </th>
          <th scope="col">{cols.nameKind}</th>
          <th scope="col">{cols.server}</th>
          <th scope="col">{cols.group}</th>
          <th scope="col">{cols.country}</th>
          <th scope="col">{cols.exitIp}</th>
          <th scope="col">{cols.latency}</th>
          <th scope="col">{cols.status}</th>
          <th scope="col">{cols.checkedAt}</th>
          <th scope="col" className="col-actions">
            <span className="sr-only">{cols.actions}</span>
          </th>
        </tr>
      </thead>
    </>
  );
  // Keyed by place on the page (where only the rows in view are drawn, by index, so that the row holding the focus
  // stop keeps its element and focus while it leaves the view and comes back) and by the proxy it shows: a row is
  // named by its proxy's name, which a screen reader keeps for the row's element, so a place that comes to show
  // another proxy or a new name (a delete, a rename, a page turn) is a new element.
  const row = (index: number, key: number, height?: number, held = false) => {
    const r = rows.at(props.start + index);
    return (
      <Row key={`${key}:${r.id}:${r.name}`} row={r} t={t} cols={cols} selected={isSelected(selection, r.id)} inUse={r.id === props.inUseId}
        checking={props.checking} connBusy={props.connBusy} onToggle={props.onToggle} onConnect={props.onConnect}
        onEdit={props.onEdit} onDelete={props.onDelete} height={height} index={index} at={props.start + index + 2}
        stop={index === focus.current} held={held} />
    );
  };
  const wrap = `table-wrap${props.loading ? " is-loading" : ""}`;
  const grid = { role: "grid", onKeyDown: focus.onKeyDown, onFocus: focus.onFocus };
  if (props.windowed)
    return (
      <div ref={table} className="table-focus">
        <TableWindow count={props.end - props.start} className={wrap} tableClass="ptable" head={heading} grid={grid}
          current={focus.current} row={(i, height, held) => row(i, i, height, held)} />
      </div>
    );
  const shown = [];
  for (let i = 0; i < props.end - props.start; i++) shown.push(row(i, i));
  return (
    <div ref={table} className={wrap}>
      <table className="ptable" aria-rowcount={rows.length + 1} {...grid}>
        {heading}
        <tbody>{shown}</tbody>
      </table>
    </div>
  );
}

interface RowProps {
  row: ProxyRow;
  t: Translate;
  cols: Record<string, string>;
  selected: boolean;
  inUse: boolean;
  checking: boolean;
  connBusy: boolean;
  onToggle: (id: number) => void;
  onConnect: (id: number) => void;
  onEdit: (id: number) => void;
  onDelete: (id: number) => void;
  /** Set where only the rows in view are drawn: the row's height. */
  height?: number;
  /** The row's index in the table counted from 0; stop: it holds the table's focus stop; held: drawn out of sight. */
  index: number;
  /** Where the row stands in the whole filtered list, counted as rows are counted to a screen reader (the head is 1). */
  at: number;
  stop: boolean;
  held: boolean;
}

const Row = memo(function Row({ row: r, t, cols, selected, inUse, checking, connBusy, onToggle, onConnect, onEdit, onDelete, height, index, at, stop, held }: RowProps) {
  const lat = latencyClass(r.latencyMs);
  const when = r.checkedAt === null ? null : dateParts(r.checkedAt);
  // The row is named by the proxy's name alone: named by its content it would repeat the name in each control's.
  const nameId = `px-name-${r.id}`;
  return (
    <tr className={[selected ? "is-selected" : "", held ? "is-held" : ""].join(" ").trim() || undefined}
      style={height === undefined || held ? undefined : { height }} aria-rowindex={at} aria-labelledby={nameId}
      aria-selected={selected} data-row={index} tabIndex={stop ? 0 : -1}>
      <td className="col-check">
        <input type="checkbox" className="check" checked={selected} aria-label={t("proxies.select", { name: r.name })}
          tabIndex={-1} onChange={() => onToggle(r.id)} />
      </td>
      <td data-label={cols.nameKind} className="cell-wrap">
        <div className="cell-name">
          <span id={nameId}>{r.name}</span>
          {inUse && <span className="tag tag--ok">{t("proxies.inUse")}</span>}
        </div>
        <div className="cell-sub">
          <span className="tag">{KIND_LABELS[r.kind] ?? r.kind}</span>
          {r.note && <span className="cell-note">{r.note}</span>}
        </div>
      </td>
      <td data-label={cols.server} className="cell-server mono" dir="ltr">
        <Breakable text={hostPort(r.server, r.port)} />
      </td>
      <td data-label={cols.group} className="cell-wrap">{r.group ?? <span className="muted">–</span>}</td>
      <td data-label={cols.country}>{r.countryCode ? <Flag code={r.countryCode} title={countryName(r.countryCode)} /> : "–"}</td>
      <td data-label={cols.exitIp}>{r.exitIp ? <IpCopy ip={r.exitIp} tabIndex={-1} /> : "–"}</td>
      <td data-label={cols.latency}>
        {r.latencyMs === null ? (
          "–"
        ) : (
          <span className={`lat lat--${lat}`} title={latencyLabel(lat)}>
            <span className="lat__dot" aria-hidden="true" />
            {formatNumber(r.latencyMs)} ms<span className="sr-only"> ({latencyLabel(lat)})</span>
          </span>
        )}
      </td>
      <td data-label={cols.status}>
        <span className={`badge badge--${r.alive === true ? "ok" : r.alive === false ? "bad" : "none"}`}>{aliveLabel(r.alive)}</span>
      </td>
      <td data-label={cols.checkedAt} className="cell-time">
        {when ? (
          <>
            <span className="dt">{when.date}</span> <span className="dt">{when.time}</span>
          </>
        ) : (
          "–"
        )}
      </td>
      <td className="col-actions">
        <div className="row-actions">
          <Button small collapse="table" icon="link" label={t("proxies.connect")} aria-label={t("proxies.connectTo", { name: r.name })}
            disabled={connBusy || inUse} tabIndex={-1} onClick={() => onConnect(r.id)} />
          <button type="button" className="icon-btn icon-btn--sm" aria-label={t("proxies.editName", { name: r.name })} tabIndex={-1}
            title={t("proxies.edit")} onClick={() => onEdit(r.id)}>
            <Icon name="edit" />
          </button>
          <button type="button" className="icon-btn icon-btn--sm icon-btn--danger" aria-label={t("proxies.deleteName", { name: r.name })}
            title={t("proxies.delete")} disabled={checking} tabIndex={-1} onClick={() => onDelete(r.id)}>
            <Icon name="delete" />
          </button>
        </div>
      </td>
    </tr>
  );
});
