// The page of each route. Each is created on entry and dropped on leaving, so it starts afresh on every visit.
import type { ComponentType } from "react";
import type { RouteName } from "../frame/routes";
import { NAV_ITEMS } from "../frame/routes";
import { useTranslate } from "../i18n/react";
import { HomePage } from "./home/HomePage";
import { ImportPage } from "./import/ImportPage";
import { LeakTestPage } from "./leak/LeakTestPage";
import { ProxyListPage } from "./proxies/ProxyListPage";
import { RulesPage } from "./rules/RulesPage";
import { SettingsPage } from "./settings/SettingsPage";

function placeholder(route: RouteName): ComponentType {
  const item = NAV_ITEMS.find((n) => n.route === route)!;
  return function PlaceholderPage() {
    const t = useTranslate();
    return (
      <div className="page">
        <div className="page__head">
          <h1 className="page__title">{t(item.label)}</h1>
        </div>
      </div>
    );
  };
}

export const PAGES: Readonly<Record<RouteName, ComponentType>> = {
  home: HomePage,
  proxies: ProxyListPage,
  import: ImportPage,
  rules: RulesPage,
  leak: LeakTestPage,
  settings: SettingsPage,
  about: placeholder("about"),
};
