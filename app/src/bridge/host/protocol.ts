// The contract with the desktop host (kavrel's WebKitGTK shell). Everything the host must match lives here.
//
// Commands: window.webkit.messageHandlers[HOST_HANDLER].postMessage({ cmd, args }) returns a promise that
//   resolves with the command's result as a value, not as JSON text (WebKitGTK: register the handler with reply;
//   kavrel answers the JSON text as a string and its document-start script parses it, because a large value
//   crosses WebKit far more slowly than a string; null when there is none), and rejects with the back end's
//   text (webkit_script_message_reply_return_error_message: a string, or an error whose message is that text).
//   With { cmd, args, raw: true } it resolves, once the command has answered, with the result's JSON text unparsed
//   as a list of pieces that joined in order give the whole text, each piece a text or a promise of one (a long
//   answer crosses in parts, a list's parts each holding whole rows).
// Shell queries go the same way under the names below (args as written beside each).
// Events: the host evaluates  window[HOST_EVENT_FUNCTION](name, payload)  in the main frame; the bridge installs
//   that function as soon as the page's main module runs, before any command is sent.

/** Name of the script message handler the host registers (window.webkit.messageHandlers.kavrel). */
export const HOST_HANDLER = "kavrel";

/** Global function the host calls with evaluate_javascript to push an event: (name: string, payload: unknown). */
export const HOST_EVENT_FUNCTION = "__kavrelEvent";

/** Shell queries on the command channel. */
export const SHELL_APP_VERSION = "app_version"; // args {} → "1.10.0"
export const SHELL_OPEN_URL = "open_url"; // args { url } → null; refused outside the allowed scope
export const SHELL_AUTOSTART_ENABLED = "autostart_enabled"; // args {} → boolean
export const SHELL_STORE_REVISION = "store_revision"; // args {} → how many writes the proxy store has committed

export interface HostWindow {
  webkit?: { messageHandlers?: Record<string, { postMessage(message: unknown): Promise<unknown> } | undefined> };
  [HOST_EVENT_FUNCTION]?: (name: string, payload: unknown) => void;
}

export function hostHandler() {
  return (window as unknown as HostWindow).webkit?.messageHandlers?.[HOST_HANDLER];
}

/** Turns a rejected reply into the back end's plain text so that the lock text is recognised as a whole. With raw,
 * resolves with the answer's JSON text in pieces, each a text or a promise of one. */
export async function post(cmd: string, args: unknown, raw = false): Promise<unknown> {
  const handler = hostHandler();
  if (!handler) throw new Error("Không có cầu nối tới chương trình");
  try {
    return await handler.postMessage(raw ? { cmd, args, raw } : { cmd, args });
  } catch (failure) {
    if (failure instanceof Error) throw failure.message;
    throw failure;
  }
}
