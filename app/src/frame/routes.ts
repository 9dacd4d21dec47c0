// Hash routes: the only routing machinery.
import type { IconName } from "../components/Icon";

export type RouteName = "home" | "proxies" | "import" | "rules" | "leak" | "settings" | "about";

export interface NavItem {
  route: RouteName;
  href: string;
  label: string;
  short: string;
  icon: IconName;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { route: "home", href: "#/", label: "nav.home", short: "nav.homeShort", icon: "home" },
  { route: "proxies", href: "#/proxies", label: "nav.proxies", short: "nav.proxiesShort", icon: "dns" },
  { route: "import", href: "#/import", label: "nav.import", short: "nav.importShort", icon: "playlist_add" },
  { route: "rules", href: "#/rules", label: "nav.rules", short: "nav.rulesShort", icon: "alt_route" },
  { route: "leak", href: "#/leak", label: "nav.leak", short: "nav.leakShort", icon: "verified_user" },
  { route: "settings", href: "#/settings", label: "nav.settings", short: "nav.settingsShort", icon: "settings" },
  { route: "about", href: "#/about", label: "nav.about", short: "nav.aboutShort", icon: "info" },
];

const NAMES = new Set<string>(NAV_ITEMS.map((n) => n.route));

export interface Route {
  route: RouteName;
  section: string | null;
}

export function parseRoute(hash: string): Route {
  const rest = hash.replace(/^#\/?/, "");
  const [first = "", second] = rest.split("/");
  const route = (NAMES.has(first) ? first : "home") as RouteName;
  const section = second !== undefined && /^[a-z0-9-]+$/.test(second) ? second : null;
  return { route, section };
}

export function routePath(route: RouteName, section?: string | null): string {
  if (route === "home") return "/";
  return section ? `/${route}/${section}` : `/${route}`;
}

export function navigate(route: RouteName, section?: string | null) {
  const path = routePath(route, section);
  if (window.location.hash === "#" + path) {
    if (route !== "home" && section) document.getElementById(section)?.scrollIntoView({ block: "start" });
    return;
  }
  window.location.hash = path;
}
