// The page of each route. Each is created on entry and dropped on leaving, so it starts afresh on every visit.
import type { ComponentType } from "react";
import type { RouteName } from "../frame/routes";
import { AboutPage } from "./about/AboutPage";
import { HomePage } from "./home/HomePage";
import { ImportPage } from "./import/ImportPage";
import { LeakTestPage } from "./leak/LeakTestPage";
import { ProxyListPage } from "./proxies/ProxyListPage";
import { RulesPage } from "./rules/RulesPage";
import { SettingsPage } from "./settings/SettingsPage";

export const PAGES: Readonly<Record<RouteName, ComponentType>> = {
  home: HomePage,
  proxies: ProxyListPage,
  import: ImportPage,
  rules: RulesPage,
  leak: LeakTestPage,
  settings: SettingsPage,
  about: AboutPage,
};
