// The proxy check of the simulation: a run in the background with a progress event per proxy, cancelled when the
// check token moves on (a cancel, a new check or locking).
import { GEO } from "./data";
import { between } from "./random";
import { emit, nowSec, wait, type Commands, type World } from "./world";

async function runCheck(w: World, ids: number[], token: number) {
  w.checkRunning = true;
  let done = 0;
  try {
    for (const id of ids) {
      await wait(between(w.random, 120, 420));
      if (token !== w.checkToken) {
        emit(w, "check-done", { total: ids.length, cancelled: true });
        return;
      }
      done += 1;
      const p = w.proxies.find((x) => x.id === id);
      let item = null;
      if (p) {
        const alive = p.kind !== "vmess" && w.random() > 0.12;
        if (alive) {
          const r = w.random;
          const exitIp = p.exitIp ?? `${between(r, 20, 219)}.${between(r, 0, 254)}.${between(r, 0, 254)}.${between(r, 1, 253)}`;
          const latencyMs = Math.round(p.latencyMs !== null ? p.latencyMs * (0.8 + r() * 0.4) : between(r, 40, 1600));
          const code = p.countryCode && GEO[p.countryCode] ? p.countryCode : "SG";
          const place = GEO[code];
          item = { id, alive, latencyMs, exitIp, countryCode: code, country: place.country, city: place.city, org: place.org, hosting: place.hosting, error: null };
          Object.assign(p, { alive, latencyMs, exitIp, countryCode: code, checkedAt: nowSec() });
        } else {
          item = { id, alive, latencyMs: null, exitIp: null, countryCode: null, country: null, city: null, org: null, hosting: null, error: "Hết thời gian chờ (8 giây)" };
          Object.assign(p, { alive, latencyMs: null, exitIp: null, checkedAt: nowSec() });
        }
      }
      emit(w, "check-progress", { done, total: ids.length, item });
    }
    w.checkToken += 1;
    emit(w, "check-done", { total: ids.length, cancelled: false });
  } finally {
    w.checkRunning = false;
  }
}

export function checkCommands(w: World): Commands {
  return {
    check_proxies: (a) => {
      const token = ++w.checkToken;
      void runCheck(w, [...new Set(a.ids ?? [])], token);
      return null;
    },
    cancel_check: () => {
      if (w.checkRunning) w.checkToken += 1;
      return null;
    },
  };
}
