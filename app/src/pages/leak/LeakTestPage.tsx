// Leak test: runs the back end's test on request and shows the exit IP, IPv6 and DNS verdicts with its notes.
import { useState } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { EmptyState, ErrorState } from "../../components/states";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { useLive } from "../../state/useLive";
import { verdicts, type LeakReport, type Verdict } from "./leakVerdicts";

const ICON = { ok: "check", warn: "warning", unknown: "help" } as const;
const BADGE = { ok: "ok", warn: "warn", unknown: "none" } as const;

function LeakItem({ verdict, title, text }: { verdict: Verdict; title: string; text: string }) {
  const t = useTranslate();
  return (
    <li className={`leak-item leak-item--${verdict}`}>
      <span className="leak-item__icon" aria-hidden="true"><Icon name={ICON[verdict]} /></span>
      <div>
        <p className="leak-item__title">
          {title} <span className={`badge badge--${BADGE[verdict]}`}>{t(`leak.verdict.${verdict}`)}</span>
        </p>
        <p className="leak-item__text">{text}</p>
      </div>
    </li>
  );
}

export function LeakTestPage() {
  const t = useTranslate();
  const { status } = useApp();
  const [report, setReport] = useState<LeakReport | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useLive();

  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      setReport((await live(api.leakTest())) as LeakReport);
    } catch (e) {
      setError(errorText(e));
    }
    setRunning(false);
  };

  const unknown = t("common.unknown");
  let body;
  if (error !== null) {
    body = <ErrorState title={t("leak.failed")} message={error} onRetry={() => void run()} />;
  } else if (report) {
    const v = verdicts(report);
    const ipText =
      report.ipMatchesProxy === null
        ? t("leak.ipUnknown", { ip: report.exitIp ?? unknown })
        : report.ipMatchesProxy
          ? t("leak.ipOk", { ip: report.exitIp ?? "" })
          : t("leak.ipBad", { ip: report.exitIp ?? unknown, expected: report.expectedIp ?? unknown });
    const v6Text =
      report.ipv6Leak === null
        ? t("leak.v6Allowed")
        : report.ipv6Leak
          ? t("leak.v6Leak", { addr: report.ipv6Address ? ` (${report.ipv6Address})` : "" })
          : t("leak.v6Ok");
    const notes = Array.isArray(report.notes) ? report.notes : [];
    body = (
      <section className={`card appear${running ? " is-stale" : ""}`} aria-labelledby="leak-sum" aria-busy={running || undefined}>
        <h2 id="leak-sum" className={`leak-summary inline-icon ${v.warnings > 0 ? "text-warn" : "text-ok"}`}>
          <Icon name={v.warnings > 0 ? "warning" : "check_circle"} />
          {v.warnings > 0 ? t("leak.summaryWarn", { count: v.warnings }) : t("leak.summaryOk")}
        </h2>
        <ul className="leak-list">
          <LeakItem verdict={v.ip} title={t("leak.ipTitle")} text={ipText} />
          <LeakItem verdict={v.v6} title={t("leak.v6Title")} text={v6Text} />
          <LeakItem verdict={v.dns} title={t("leak.dnsTitle")} text={t(report.dnsViaProxy ? "leak.dnsOk" : "leak.dnsBad")} />
        </ul>
        {notes.length > 0 && (
          <div className="leak-notes">
            <h3 className="card__title">{t("leak.notes")}</h3>
            <ul>
              {notes.map((n, i) => <li key={i}>{n}</li>)}
            </ul>
          </div>
        )}
      </section>
    );
  } else {
    body = running ? (
      <EmptyState icon={<span className="spinner" aria-hidden="true" />} title={t("leak.running")} text={t("leak.takes")} />
    ) : (
      <EmptyState icon={<Icon name="verified_user" size={32} />} title={t("leak.noResult")} text={t("leak.press")} />
    );
  }

  return (
    <div className="page page--narrow">
      <h1 className="page__title">{t("nav.leak")}</h1>
      {status?.state !== "connected" && (
        <div className="banner banner--info" role="status">
          <Icon name="info" />
          <p className="banner__body">{t("leak.notConnected")}</p>
        </div>
      )}
      <div className="leak-run">
        <Button
          variant="primary"
          wide
          icon={report ? "refresh" : "verified_user"}
          label={t(running ? "leak.running" : report ? "leak.again" : "leak.run")}
          busy={running}
          disabled={running}
          onClick={() => void run()}
        />
      </div>
      {body}
    </div>
  );
}
