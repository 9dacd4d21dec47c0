// The browser simulation of the back end: all commands and events from demonstration data in memory, one table
// per command area as the program's own command library has them. Loaded lazily, and only when the page runs
// outside the desktop host.
import { checkCommands } from "./check";
import { connectionCommands } from "./connection";
import { APP_VERSION } from "./data";
import { armRotation } from "./engine";
import { listCommands } from "./list";
import { networkCommands } from "./network";
import { platformCommands } from "./platform";
import { between } from "./random";
import { settingsCommands } from "./settings";
import { offerUpdateLater, updateCommands } from "./update";
import { clone, createWorld, emit, wait, type Args, type Commands } from "./world";

export { mockLatest, mockNext, mockWaitAfter, parseLine, sortApps } from "./algorithms";
export { parseMockFail, parseMockLang, parseMockLock, parseMockPlatform, parseScenario } from "./params";
export { MOCK_LOCK_PASSWORD } from "./world";

export const LOCK_TEXT = "App đang khoá";
export const appVersion = APP_VERSION;
const UNLOCKED_COMMANDS = new Set(["get_status", "lock_status", "unlock", "lock_now", "platform_info", "hotkey_status"]);
// What the program's store answers while another program holds it past the wait.
export const STORE_LOCKED_TEXT = "lỗi cơ sở dữ liệu: kho dữ liệu đang bị một chương trình khác giữ; hãy đóng chương trình đó rồi thử lại";
// What a settings save answers while the data folder cannot be written.
export const READ_ONLY_TEXT = "Không ghi được tệp: lỗi ghi tệp cấu hình: ổ đĩa chỉ cho phép đọc";
const STORE_COMMANDS = new Set([
  "add_proxy", "add_proxy_link", "edit_proxy", "update_proxy", "replace_proxy_link", "set_ip_change_link",
  "bulk_edit_proxies", "delete_proxies", "delete_dead_proxies", "import_proxies", "export_backup", "restore_backup",
]);

const world = createWorld(typeof location === "undefined" ? "" : location.search);
if (world.scenario === "rotate") armRotation(world, 245_000);
offerUpdateLater(world);

const COMMANDS: Commands = {
  ...listCommands(world),
  ...checkCommands(world),
  ...connectionCommands(world),
  ...networkCommands(world),
  ...settingsCommands(world),
  ...updateCommands(world),
  ...platformCommands(world),
};

/** Name of the user-timing measure of each made-up answer delay, followed by the command's name. */
export const ANSWER_DELAY_MEASURE = "simulation answer delay";

/** Answers one command after a short random delay, as the back end would. */
export async function invoke(cmd: string, args: object): Promise<unknown> {
  const delay = world.scenario === "slow" ? 3000 : between(world.random, 60, 180);
  // Marked, so the benchmarks can tell this made-up delay from the page's own time.
  performance.measure(`${ANSWER_DELAY_MEASURE} ${cmd}`, { start: performance.now(), duration: delay });
  await wait(delay);
  const handler = COMMANDS[cmd];
  if (!handler) throw `Lệnh không có trong bản giả lập: ${cmd}`;
  if (world.lock.locked && !UNLOCKED_COMMANDS.has(cmd)) throw LOCK_TEXT;
  if (world.storeHeld && STORE_COMMANDS.has(cmd) && !world.storeHeld.has(cmd)) {
    world.storeHeld.add(cmd);
    if (cmd === "restore_backup") {
      // The restore says at once that it waits for the store, then fails when the wait is over.
      emit(world, "backup-progress", { phase: "waiting", done: 0, total: 0 });
      await wait(600);
    }
    throw STORE_LOCKED_TEXT;
  }
  if (world.dataReadOnly && cmd === "save_settings") {
    world.dataReadOnly = false;
    throw READ_ONLY_TEXT;
  }
  return clone(await handler(clone(args) as Args)) ?? null;
}

/** Registers an event handler; resolves with the operation that removes it. */
export function listen(name: string, handler: (payload: unknown) => void): Promise<() => void> {
  let set = world.handlers.get(name);
  if (!set) world.handlers.set(name, (set = new Set()));
  set.add(handler);
  return Promise.resolve(() => set.delete(handler));
}

/** The text the last copy command put on the clipboard. */
export const mockClipboard = () => world.clipboard;

/** Every command the back end knows has a handler here (checked by the tests). */
export const MOCK_COMMANDS: readonly string[] = Object.keys(COMMANDS);
