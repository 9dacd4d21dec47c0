// Start-up: stored theme, then language and platform side by side, then the component tree.
import { createRoot } from "react-dom/client";
import { inHost } from "./bridge/bridge";
import { loadPlatformInfo } from "./bridge/platform";
import { AnnounceProvider } from "./frame/Announcer";
import { Layout } from "./frame/Layout";
import { urlLanguage } from "./i18n/languages";
import { initLanguage } from "./i18n/runtime";
import { LockGate } from "./lock/LockGate";
import { AppProvider, restoreTheme } from "./state/AppContext";
import { UpdateProvider } from "./state/UpdateContext";
import "./styles/index.css";

restoreTheme();
const language = initLanguage(inHost ? null : urlLanguage(window.location.search));
void Promise.allSettled([language, loadPlatformInfo()]).then(() => {
  createRoot(document.getElementById("root")!).render(
    <AnnounceProvider>
      <LockGate>
        <AppProvider>
          <UpdateProvider>
            <Layout />
          </UpdateProvider>
        </AppProvider>
      </LockGate>
    </AnnounceProvider>,
  );
});
