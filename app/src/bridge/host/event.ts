import { hostEvents } from "./hostEvents";

/** Listens to a pushed event; resolves with the operation that stops listening. */
export function listen(name: string, handler: (payload: unknown) => void): Promise<() => void> {
  return Promise.resolve(hostEvents.add(name, handler));
}
