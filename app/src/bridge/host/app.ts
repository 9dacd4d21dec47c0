import { post, SHELL_APP_VERSION, SHELL_AUTOSTART_ENABLED, SHELL_STORE_REVISION } from "./protocol";

export async function getVersion(): Promise<string> {
  return String(await post(SHELL_APP_VERSION, {}));
}

export async function isAutostartEnabled(): Promise<boolean> {
  return (await post(SHELL_AUTOSTART_ENABLED, {})) === true;
}

export async function storeRevision(): Promise<number | null> {
  const revision = await post(SHELL_STORE_REVISION, {});
  return typeof revision === "number" ? revision : null;
}
