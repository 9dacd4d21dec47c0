// The frame: skip link, top bar, navigation, main area with the current page, and the toast region.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { inHost } from "../bridge/bridge";
import { Icon } from "../components/Icon";
import { useDropDownKeys } from "../components/useDropDownKeys";
import { useFocusInView } from "../components/useFocusInView";
import { stateLabel } from "../format/format";
import { useLanguage, useTranslate } from "../i18n/react";
import { translate } from "../i18n/runtime";
import { PAGES } from "../pages/pages";
import { ABOUT_CONNECTION, useApp } from "../state/AppContext";
import { useAnnounce } from "./Announcer";
import { Brand } from "./Brand";
import { QuickSettings } from "./QuickSettings";
import { NAV_ITEMS, parseRoute, type Route } from "./routes";
import { Toasts } from "./Toasts";
import { UpdateBar } from "../update/UpdateBar";
import { UpdateDialog } from "../update/UpdateDialog";

export const NAV_KEY = "kavrel.nav-collapsed";

function readCollapsed(): boolean {
  if (!inHost && new URLSearchParams(window.location.search).get("nav") === "collapsed") return true;
  try {
    return window.localStorage.getItem(NAV_KEY) === "1";
  } catch {
    return false;
  }
}

function storeCollapsed(collapsed: boolean) {
  try {
    window.localStorage.setItem(NAV_KEY, collapsed ? "1" : "0");
  } catch {
    // Storage blocked: the toggle still works for this page.
  }
}

function followHash(changed: () => void) {
  window.addEventListener("hashchange", changed);
  return () => window.removeEventListener("hashchange", changed);
}

const currentHash = () => window.location.hash;

// The route of the address from the first render on: a change made before the listener was added (a busy page
// paints before its effects run) is seen when it is added, not lost until the next one.
function useRoute(): Route {
  return parseRoute(useSyncExternalStore(followHash, currentHash));
}

export function Layout() {
  const t = useTranslate();
  const locale = useLanguage();
  const { status } = useApp();
  const { route, section } = useRoute();
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const main = useRef<HTMLElement>(null);
  const first = useRef(true);
  const current = NAV_ITEMS.find((n) => n.route === route)!;
  const state = status?.state ?? "disconnected";
  const Page = PAGES[route];

  useEffect(() => {
    document.title = `${translate(locale, current.label)} · ${translate(locale, "app.name")}`;
  }, [locale, current.label]);

  useDropDownKeys();
  useFocusInView();

  // A change of the connection's state is said wherever the person is.
  const announce = useAnnounce();
  const said = useRef(status ? state : null);
  useEffect(() => {
    if (!status || said.current === state) return;
    const before = said.current;
    said.current = state;
    if (before !== null) announce(stateLabel(state, locale), false, ABOUT_CONNECTION);
  }, [status, state, locale, announce]);

  // The notice a connection carries (its desktop proxy no longer pointing at it) comes and goes with the desktop:
  // each time it comes it is said once, never again while it stays.
  const notice = state === "connected" ? status?.error ?? null : null;
  const noticeSaid = useRef<string | null>(null);
  useEffect(() => {
    if (noticeSaid.current === notice) return;
    noticeSaid.current = notice;
    if (notice) announce(notice);
  }, [notice, announce]);

  useLayoutEffect(() => {
    const entering = first.current;
    // The new page is named by its heading taking focus (the main area, named after the page, when it has none); at
    // start too, unless something has taken focus already: a reader then hears where it is, not the bare page.
    const heading = main.current?.querySelector<HTMLElement>(".page__title");
    if (heading) heading.tabIndex = -1;
    const unfocused = !document.activeElement || document.activeElement === document.body;
    if (!entering || unfocused) (heading ?? main.current)?.focus({ preventScroll: true });
    first.current = false;
    const target = section ? document.getElementById(section) : null;
    if (target) target.scrollIntoView({ block: "start" });
    // A fresh main area is already at the top; scrolling it would only force an early layout.
    else if (!entering) main.current?.scrollTo?.({ top: 0 });
  }, [route, section]);

  const toggle = () => {
    const next = !collapsed;
    setCollapsed(next);
    storeCollapsed(next);
  };

  return (
    <div className="app" data-nav={collapsed ? "collapsed" : "open"}>
      <a
        className="skip-link"
        href="#main"
        onClick={(e) => {
          e.preventDefault();
          main.current?.focus();
        }}
      >
        {t("app.skip")}
      </a>
      <header className="topbar">
        <button
          type="button"
          className="icon-btn topbar__toggle"
          aria-label={collapsed ? t("nav.expand") : t("nav.collapse")}
          title={collapsed ? t("nav.expand") : t("nav.collapse")}
          aria-expanded={!collapsed}
          aria-controls="nav-list"
          onClick={toggle}
        >
          <Icon name={collapsed ? "menu" : "menu_open"} />
        </button>
        <Brand className="topbar__brand" />
        <h2 className="topbar__title">{t(current.label)}</h2>
        {!inHost && <span className="topbar__mock">{t("app.mock")}</span>}
        <div className="topbar__actions">
          <span className={`topbar__status dot--${state}`} title={stateLabel(state, locale)}>
            <span className="dot" aria-hidden="true" />
            <span className="topbar__status-text">{stateLabel(state, locale)}</span>
          </span>
          <QuickSettings />
        </div>
      </header>
      <nav className="nav" aria-label={t("app.navLabel")}>
        <Brand className="nav__brand" withMark />
        <ul className="nav__list" id="nav-list">
          {NAV_ITEMS.map((item) => (
            <li key={item.route}>
              <a
                className="nav__link"
                href={item.href}
                aria-label={t(item.label)}
                title={collapsed ? t(item.label) : undefined}
                aria-current={item.route === route ? "page" : undefined}
              >
                <Icon name={item.icon} size={22} />
                <span className="nav__label nav__label--long">{t(item.label)}</span>
                <span className="nav__label nav__label--short" aria-hidden="true">
                  {t(item.short)}
                </span>
              </a>
            </li>
          ))}
        </ul>
      </nav>
      {/* A new element for each page: a reader that keeps an object's name would name the new page by the old. */}
      <main key={route} className="main" id="main" tabIndex={-1} ref={main} aria-label={t(current.label)}>
        <UpdateBar />
        <Page key={route} />
      </main>
      <UpdateDialog />
      <Toasts />
    </div>
  );
}
