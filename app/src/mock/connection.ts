// Connect, disconnect and the status in the simulation.
import { disconnectNow, startConnect } from "./engine";
import { findProxy, type Commands, type World } from "./world";

export function connectionCommands(w: World): Commands {
  return {
    connect: (a) => startConnect(w, findProxy(w, a.id)),
    disconnect: () => disconnectNow(w),
    get_status: () => w.status,
  };
}
