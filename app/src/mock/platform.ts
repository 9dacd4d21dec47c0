// The platform's answers in the simulation: the platform record, the hot keys, and the Android-only commands.
import { sortApps } from "./algorithms";
import { ANDROID_APPS } from "./data";
import { failInErrorScenario } from "./list";
import { wait, type Commands, type World } from "./world";

const ANDROID_ONLY = "Chỉ có trên Android.";

export function platformCommands(w: World): Commands {
  return {
    platform_info: () => ({ os: w.android ? "android" : "windows", vpnPermission: w.android ? w.vpnGranted : true }),
    hotkey_status: () => {
      const on = w.settings.hotkeys;
      const tray = w.trayNone ? {} : { tray: true };
      if (on && w.hotkeysNone) return { enabled: true, failed: ["Alt+Shift+P", "Alt+Shift+N"], unavailable: true, ...tray };
      return { enabled: on, failed: on && w.hotkeysBusy ? ["Alt+Shift+N"] : [], ...tray };
    },
    open_vpn_settings: () => {
      if (!w.android) throw ANDROID_ONLY;
      return null;
    },
    installed_apps: async () => {
      await wait(300);
      if (!w.android) throw ANDROID_ONLY;
      failInErrorScenario(w, "Không đọc được danh sách app trên máy.");
      return sortApps(ANDROID_APPS);
    },
  };
}
