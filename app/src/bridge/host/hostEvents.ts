// The receiving end of the host's pushed events: one registry, fed by the global function the host calls.
import { HOST_EVENT_FUNCTION, type HostWindow } from "./protocol";

type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();

export const hostEvents = {
  add(name: string, handler: Handler): () => void {
    let set = handlers.get(name);
    if (!set) handlers.set(name, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  },
  emit(name: string, payload: unknown) {
    for (const handler of [...(handlers.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  },
};

export function installHostEventFunction() {
  (window as unknown as HostWindow)[HOST_EVENT_FUNCTION] = (name, payload) => hostEvents.emit(name, payload);
}
