// The single path to the back end: the host bridge inside kavrel, the browser simulation anywhere else.
import { translate, currentLanguage } from "../i18n/runtime";
import { hostHandler } from "./host/protocol";
import { installHostEventFunction } from "./host/hostEvents";

/** True when the page runs inside the desktop host, decided once at load. */
export const inHost: boolean = typeof window !== "undefined" && hostHandler() !== undefined;

/** The back end's refusal while the app is locked; recognised only as the whole text. */
export const LOCK_TEXT = "App đang khoá";

/** Shown when the app's own origin lacks the host bridge: never fall back to made-up data there. */
export const NO_BRIDGE_TEXT = "Không kết nối được với chương trình Kavrel. Hãy mở lại app.";

if (inHost) installHostEventFunction();

/** The simulation may stand in only in an ordinary browser, never on the app's own origin. */
function simulationAllowed(): boolean {
  return !inHost && (typeof location === "undefined" || location.protocol !== "kavrel:");
}

type Simulation = typeof import("../mock/mock");
let simulation: Promise<Simulation> | undefined;
function loadSimulation(): Promise<Simulation> {
  if (!simulationAllowed()) return Promise.reject(NO_BRIDGE_TEXT);
  return (simulation ??= import("../mock/mock"));
}

// Kept once loaded: each fresh import() of a loaded module still waits a turn of the event loop, long enough for
// a whole frame to be drawn before the call leaves.
type HostInvoke = typeof import("./host/invoke");
let hostInvoke: Promise<HostInvoke> | undefined;
const loadHostInvoke = () => (hostInvoke ??= import("./host/invoke"));

const lockListeners = new Set<() => void>();

export function onLocked(listener: () => void): () => void {
  lockListeners.add(listener);
  return () => lockListeners.delete(listener);
}

async function calling<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (failure) {
    if (failure === LOCK_TEXT) for (const listener of [...lockListeners]) listener();
    throw failure;
  }
}

export function invokeCommand<T = unknown>(cmd: string, args: object): Promise<T> {
  return calling(async () => {
    if (inHost) return (await (await loadHostInvoke()).invoke(cmd, args)) as T;
    return (await (await loadSimulation()).invoke(cmd, args)) as T;
  });
}

/** The command's answer as JSON text in pieces that joined in order give the whole text, each as it arrives, for
 * answers too long to be parsed whole (a list's pieces each hold whole rows). */
export function invokeCommandText(cmd: string, args: object): Promise<(string | Promise<string>)[]> {
  return calling(async () => {
    if (inHost) return (await loadHostInvoke()).invokeText(cmd, args);
    return [JSON.stringify(await (await loadSimulation()).invoke(cmd, args))];
  });
}

export function listenEvent<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  let cancelled = false;
  let stop: (() => void) | undefined;
  const confirmed = (unlisten: () => void) => {
    if (cancelled) unlisten();
    else stop = unlisten;
  };
  const subscribe = inHost
    ? import("./host/event").then((m) => m.listen(name, (payload) => handler(payload as T)))
    : loadSimulation().then((m) => m.listen(name, (payload) => handler(payload as T)));
  subscribe.then(confirmed, () => {
    // A failed subscription is silent: the view simply receives no such events.
  });
  return () => {
    cancelled = true;
    stop?.();
    stop = undefined;
  };
}

export async function appVersion(): Promise<string> {
  if (inHost) return (await import("./host/app")).getVersion();
  return (await loadSimulation()).appVersion;
}

/** How many writes the proxy store has committed, as the shell sees it; null in the simulation, which has none. */
export async function storeRevision(): Promise<number | null> {
  // Through the module kept loaded, so that the question leaves before the frame is drawn.
  if (inHost) return (await loadHostInvoke()).storeRevision();
  return null;
}

/** Whether start at log-on is on, as the shell sees it; the simulation has no log-on. */
export async function autostartEnabled(): Promise<boolean> {
  if (inHost) return (await import("./host/app")).isAutostartEnabled();
  return false;
}

export async function openUrl(url: string): Promise<void> {
  if (inHost) return (await import("./host/opener")).openUrl(url);
  window.open(url, "_blank", "noopener");
}

/** The text shown for any failure value. */
export function errorText(failure: unknown, locale: string = currentLanguage()): string {
  if (typeof failure === "string" && failure.trim() !== "") return failure;
  if (failure instanceof Error && failure.message) return failure.message;
  if (failure && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string") {
    const message = (failure as { message: string }).message;
    if (message) return message;
  }
  return translate(locale, "common.unknownError");
}
