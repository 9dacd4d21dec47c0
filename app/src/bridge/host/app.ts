import { post, SHELL_APP_VERSION, SHELL_AUTOSTART_ENABLED } from "./protocol";

export async function getVersion(): Promise<string> {
  return String(await post(SHELL_APP_VERSION, {}));
}

export async function isAutostartEnabled(): Promise<boolean> {
  return (await post(SHELL_AUTOSTART_ENABLED, {})) === true;
}
