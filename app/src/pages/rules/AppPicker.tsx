// The picker of running programs (Android: installed apps) for an application rule.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import { Button } from "../../components/Button";
import { Dialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";
import { EmptyState, ErrorState, Skeleton } from "../../components/states";
import { useTranslate } from "../../i18n/react";
import { useLive } from "../../state/useLive";
import { filterApps, filterInstalledApps } from "./validators";

interface InstalledApp {
  id: string;
  label: string;
}

export function AppPicker({ open, android, onPick, onClose }: {
  open: boolean;
  android: boolean;
  onPick: (name: string) => void;
  onClose: () => void;
}) {
  const t = useTranslate();
  const [search, setSearch] = useState("");
  const [names, setNames] = useState<string[] | null>(null);
  const [apps, setApps] = useState<InstalledApp[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  const live = useLive();

  // Each opening starts afresh: no search text, the list asked again.
  const [wasOpen, setWasOpen] = useState(false);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) {
      setSearch("");
      setNames(null);
      setApps(null);
      setError(null);
    }
  }
  const fetchApps = useCallback(() => {
    const failed = (e: unknown) => setError(errorText(e));
    if (android) live(api.installedApps() as Promise<InstalledApp[]>, "apps").then(setApps, failed);
    else live(api.runningApps(), "apps").then(setNames, failed);
  }, [android, live]);
  useEffect(() => {
    if (open) fetchApps();
  }, [open, fetchApps]);
  const retry = () => {
    setError(null);
    fetchApps();
  };

  const icon = android ? "mobile" : "desktop_windows";
  let body;
  if (error !== null) {
    body = <ErrorState title={t(android ? "rules.appsErrorAndroid" : "rules.appsError")} message={error} onRetry={retry} />;
  } else if (names === null && apps === null) {
    body = <Skeleton rows={6} label={t("rules.appsLoading")} />;
  } else {
    const items = android
      ? filterInstalledApps(apps ?? [], search).map((a) => ({ key: a.id, name: a.label, pkg: a.id }))
      : filterApps(names ?? [], search).map((n) => ({ key: n, name: n, pkg: null }));
    body = items.length === 0 ? (
      <EmptyState
        icon={<Icon name={icon} size={32} />}
        title={t("rules.appsEmpty")}
        text={t(android ? "rules.appsEmptyHintAndroid" : "rules.appsEmptyHint")}
      />
    ) : (
      <ul className="app-pick" aria-label={t(android ? "rules.pickInstalled" : "rules.appsTitle")}>
        {items.map((item) => (
          <li key={item.key}>
            <button type="button" className="app-pick__btn" onClick={() => onPick(item.key)}>
              <Icon name={icon} />
              <span className="app-pick__text">
                <span className={android ? "app-pick__label" : "app-pick__name"} dir={android ? undefined : "ltr"}>
                  {item.name}
                </span>
                {item.pkg !== null && <span className="app-pick__pkg" dir="ltr">{item.pkg}</span>}
              </span>
              <span className="sr-only">{t("rules.appsPick")}</span>
            </button>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <Dialog
      open={open}
      title={t(android ? "rules.pickInstalled" : "rules.appsTitle")}
      onClose={onClose}
      footer={<Button icon="close" label={t("common.close")} onClick={onClose} />}
    >
      <span className="input-icon">
        <Icon name="search" />
        <input
          className="input"
          type="search"
          dir="ltr"
          aria-label={t("rules.appsSearch")}
          placeholder={t("rules.appsSearch")}
          autoComplete="off"
          spellCheck={false}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </span>
      {body}
    </Dialog>
  );
}
