// Rules: the split-tunnelling mode, the ordered rule list with its form, templates and app picker, and the bypass
// list. The page keeps its own copy of the routing; every change is saved at once, one save after another.
import { useEffect } from "react";
import { useIsAndroid } from "../../bridge/platform";
import { ErrorState, Skeleton } from "../../components/states";
import { useTranslate } from "../../i18n/react";
import { BypassCard } from "./BypassCard";
import { ModeCard } from "./ModeCard";
import { PendingBanner } from "./PendingBanner";
import { RuleCard } from "./RuleCard";
import { useRouting } from "./useRouting";

export function RulesPage() {
  const t = useTranslate();
  const android = useIsAndroid();
  const r = useRouting();
  const loaded = r.routing !== null;

  // A section named in the address (#/rules/rules-list) comes into view once the routing is shown.
  useEffect(() => {
    if (!loaded) return;
    const section = window.location.hash.split("/")[2];
    if (section && /^[a-z0-9-]+$/.test(section)) document.getElementById(section)?.scrollIntoView({ block: "start" });
  }, [loaded]);

  return (
    <div className="page page--narrow rules-page">
      <div className="page__head">
        <h1 className="page__title">{t("nav.rules")}</h1>
      </div>
      {r.routing === null ? (
        r.loadError !== null ? (
          <ErrorState title={t("rules.readError")} message={r.loadError} onRetry={r.retry} />
        ) : (
          <Skeleton rows={7} label={t("rules.loading")} />
        )
      ) : (
        <>
          <PendingBanner needsReconnect={r.needsReconnect} applying={r.applying} onApply={() => void r.applyNow()} />
          <ModeCard routing={r.routing} saving={r.saving} save={r.save} />
          <RuleCard routing={r.routing} saving={r.saving} save={r.save} android={android} />
          <BypassCard routing={r.routing} saving={r.saving} save={r.save} />
        </>
      )}
    </div>
  );
}
