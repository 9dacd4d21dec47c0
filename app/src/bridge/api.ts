// One member per back-end command; every command takes one argument object with camelCase keys.
import { appVersion, invokeCommand, invokeCommandText } from "./bridge";
import { ProxyRows } from "./proxyRows";
import { MAX_CHOSEN, TOO_MANY_CHOSEN } from "./proxyTypes";
import type { LockStatus, PlatformInfo, Routing, Settings, Status, UnlockResult } from "./types";

export interface ProxyChanges {
  revision: number;
  whole: boolean;
  /** Ascending. */
  ids: number[];
}

const EMPTY: Readonly<Record<string, never>> = Object.freeze({});

const call = <T = unknown>(cmd: string, args: object = EMPTY) => invokeCommand<T>(cmd, args);

// Refused here as the back end refuses them, at once: a whole list chosen may hold a million ids, seconds of work
// on both sides of the bridge only to be turned down.
const capped = <T = unknown>(cmd: string, ids: number[], args: object) =>
  ids.length > MAX_CHOSEN ? Promise.reject<T>(TOO_MANY_CHOSEN) : call<T>(cmd, { ids, ...args });

export const api = {
  // Read from the answer's text as the rows are needed: a list may hold a million rows.
  listProxies: (filter: object = {}) => invokeCommandText("list_proxies", { filter }).then(ProxyRows.read),
  /** Which rows commits after revision `since` touched, or whole when the store no longer knows them all. */
  proxyChanges: (since: number) => call<ProxyChanges>("proxy_changes", { since }),
  /** The rows of those ids that are stored, as listProxies answers them. */
  proxyRows: (ids: number[]) => invokeCommandText("proxy_rows", { ids }).then(ProxyRows.read),
  groups: () => call("groups"),
  /** How many proxies are stored, grouped or not; answered in milliseconds at any size. */
  proxyCount: () => call<number>("proxy_count"),
  importProxies: (text: string, group: string | null, defaultPlain: string) =>
    call("import_proxies", { text, group, defaultPlain }),
  updateProxy: (id: number, name: string, group: string | null, note: string | null) =>
    call("update_proxy", { id, name, group, note }),
  getProxyEdit: (id: number) => call("get_proxy_edit", { id }),
  parseProxyLine: (line: string, defaultPlain: string) => call("parse_proxy_line", { line, defaultPlain }),
  addProxy: (form: object) => call("add_proxy", { form }),
  addProxyLink: (link: string, name: string | null, group: string | null, note: string | null) =>
    call("add_proxy_link", { link, name, group, note }),
  editProxy: (id: number, form: object) => call("edit_proxy", { id, form }),
  replaceProxyLink: (id: number, link: string) => call("replace_proxy_link", { id, link }),
  bulkEditProxies: (ids: number[], edit: object) => capped("bulk_edit_proxies", ids, { edit }),
  copyProxies: (ids: number[]) => capped<number>("copy_proxies", ids, {}),
  deleteProxies: (ids: number[]) => call<number>("delete_proxies", { ids }),
  checkProxies: (ids: number[]) => call("check_proxies", { ids }),
  cancelCheck: () => call("cancel_check"),
  connect: (id: number) => call<Status>("connect", { id }),
  disconnect: () => call<Status>("disconnect"),
  getStatus: () => call<Status>("get_status"),
  getTraffic: () => call("get_traffic"),
  currentIp: () => call("current_ip"),
  leakTest: () => call("leak_test"),
  getSettings: () => call<Settings>("get_settings"),
  saveSettings: (settings: Settings) => call<Settings>("save_settings", { settings }),
  checkUpdate: () => call("check_update"),
  installUpdate: () => call("install_update"),
  appVersion,
  lockStatus: () => call<LockStatus>("lock_status"),
  unlock: (password: string) => call<UnlockResult>("unlock", { password }),
  lockNow: () => call<LockStatus>("lock_now"),
  setLockPassword: (current: string | null, password: string) =>
    call<LockStatus>("set_lock_password", { current, password }),
  removeLock: (current: string) => call<LockStatus>("remove_lock", { current }),
  exportBackup: (password: string | null) => call("export_backup", { password }),
  pickBackupFile: () => call("pick_backup_file"),
  restoreBackup: (password: string | null, restoreSettings: boolean) =>
    call("restore_backup", { password, restoreSettings }),
  rotateNow: () => call<Status>("rotate_now"),
  nextProxy: () => call<Status>("next_proxy"),
  changeIp: () => call("change_ip"),
  connectFirst: () => call<Status>("connect_first"),
  deleteDeadProxies: () => call("delete_dead_proxies"),
  setIpChangeLink: (id: number, link: string | null) => call("set_ip_change_link", { id, link }),
  hotkeyStatus: () => call("hotkey_status"),
  getRouting: () => call("get_routing"),
  saveRouting: (routing: Routing) => call("save_routing", { routing }),
  applyRouting: () => call<Status>("apply_routing"),
  runningApps: () => call<string[]>("running_apps"),
  platformInfo: () => call<PlatformInfo>("platform_info"),
  openVpnSettings: () => call("open_vpn_settings"),
  installedApps: () => call("installed_apps"),
};

/** The 50 command names the back end's dispatcher knows. */
export const COMMAND_NAMES = [
  "list_proxies", "proxy_changes", "proxy_rows", "proxy_count", "groups", "import_proxies", "update_proxy", "get_proxy_edit", "parse_proxy_line", "add_proxy",
  "add_proxy_link", "edit_proxy", "replace_proxy_link", "bulk_edit_proxies", "copy_proxies", "delete_proxies",
  "check_proxies", "cancel_check", "connect", "disconnect", "get_status", "get_traffic", "current_ip", "leak_test",
  "get_settings", "save_settings", "check_update", "install_update", "lock_status", "unlock", "lock_now",
  "set_lock_password", "remove_lock", "export_backup", "pick_backup_file", "restore_backup", "rotate_now",
  "next_proxy", "change_ip", "connect_first", "delete_dead_proxies", "set_ip_change_link", "hotkey_status",
  "get_routing", "save_routing", "apply_routing", "running_apps", "platform_info", "open_vpn_settings",
  "installed_apps",
] as const;
