// Settings, the app lock and backups in the simulation.
import type { LockStatus, Settings, UnlockResult } from "../bridge/types";
import { isLanguageSetting } from "../i18n/languages";
import { isVersion } from "../state/version";
import { mockWaitAfter } from "./algorithms";
import { demoProxies } from "./data";
import { disconnectNow, restartRotation } from "./engine";
import { emit, MOCK_LOCK_PASSWORD, nowSec, strOrNull, wait, type Commands, type World } from "./world";

const ROTATION_KEYS = ["rotateEnabled", "rotateMinutes", "rotateGroup", "rotateOrder", "rotateSkipDead", "rotateUseIpLink"] as const;

function attempt(w: World, password: string): UnlockResult {
  const lock = w.lock;
  if (lock.password === null) return { ok: true, waitSeconds: 0, attemptsLeft: 5 };
  const now = Date.now();
  if (lock.blockedUntil !== null && lock.blockedUntil > now)
    return { ok: false, waitSeconds: Math.ceil((lock.blockedUntil - now) / 1000), attemptsLeft: 0 };
  if (password === lock.password) {
    lock.failures = 0;
    lock.blockedUntil = null;
    return { ok: true, waitSeconds: 0, attemptsLeft: 5 };
  }
  lock.failures += 1;
  const waitSeconds = mockWaitAfter(lock.failures);
  lock.blockedUntil = waitSeconds > 0 ? now + waitSeconds * 1000 : null;
  return { ok: false, waitSeconds, attemptsLeft: Math.max(0, 5 - lock.failures) };
}

/** Tells a backup's progress as the back end does, part after part, each from nothing to its total, a step every 100 ms. */
async function tellBackup(w: World, parts: [phase: string, total: number][]) {
  for (const [phase, total] of parts)
    for (const done of [0, Math.floor(total / 2), total]) {
      emit(w, "backup-progress", { phase, done, total });
      await wait(100);
    }
}

export function lockStatus(w: World): LockStatus {
  const waitMs = w.lock.blockedUntil === null ? 0 : w.lock.blockedUntil - Date.now();
  return {
    enabled: w.lock.password !== null,
    locked: w.lock.locked,
    waitSeconds: Math.max(0, Math.ceil(waitMs / 1000)),
    language: w.settings.language,
    theme: w.settings.theme,
  };
}

function checkCurrent(w: World, current: unknown) {
  if (w.lock.password === null) return;
  const blocked = w.lock.blockedUntil !== null && w.lock.blockedUntil > Date.now();
  const result = attempt(w, typeof current === "string" ? current : "");
  if (result.ok) return;
  if (blocked) throw `Sai mật khẩu quá nhiều lần, thử lại sau ${result.waitSeconds} giây`;
  throw "Mật khẩu hiện tại không đúng";
}

function checkNewPassword(password: unknown): string {
  const text = typeof password === "string" ? password : "";
  const length = [...text].length;
  if (length < 4) throw "Mật khẩu cần ít nhất 4 ký tự";
  if (length > 256) throw "Mật khẩu dài quá 256 ký tự";
  return text;
}

function setPassword(w: World, password: string | null) {
  w.lock.password = password;
  w.lock.failures = 0;
  w.lock.blockedUntil = null;
}

export function settingsCommands(w: World): Commands {
  return {
    get_settings: () => w.settings,
    save_settings: async (a) => {
      await wait(250);
      const input = (a.settings ?? {}) as Settings;
      if (!Number.isInteger(input.rotateMinutes) || input.rotateMinutes < 1 || input.rotateMinutes > 1440)
        throw "Số phút xoay phải từ 1 đến 1440";
      const before = w.settings;
      w.settings = {
        ...input,
        rotateGroup: strOrNull(input.rotateGroup),
        routing: before.routing,
        language: isLanguageSetting(input.language) ? input.language : before.language,
        lastSeenVersion:
          input.lastSeenVersion === null || isVersion(input.lastSeenVersion) ? input.lastSeenVersion : before.lastSeenVersion,
      };
      if (ROTATION_KEYS.some((k) => before[k] !== w.settings[k])) restartRotation(w);
      // A failed connection of the other mode is an earlier attempt, not the state of the mode now chosen.
      const s = w.status;
      if (w.settings.mode !== before.mode && s.state === "error" && s.mode !== w.settings.mode && !s.killSwitchActive)
        disconnectNow(w);
      return w.settings;
    },
    lock_status: () => lockStatus(w),
    unlock: (a) => {
      const result = attempt(w, typeof a.password === "string" ? a.password : "");
      if (result.ok) w.lock.locked = false;
      return result;
    },
    lock_now: () => {
      if (w.lock.password === null) throw "Chưa đặt mật khẩu khoá app";
      w.lock.locked = true;
      w.checkToken += 1;
      return lockStatus(w);
    },
    set_lock_password: (a) => {
      const password = checkNewPassword(a.password);
      checkCurrent(w, a.current);
      setPassword(w, password);
      return lockStatus(w);
    },
    remove_lock: (a) => {
      checkCurrent(w, a.current);
      setPassword(w, null);
      return lockStatus(w);
    },
    export_backup: async (a) => {
      const password = typeof a.password === "string" && a.password ? a.password : null;
      const size = 2048 + 310 * w.proxies.length;
      await tellBackup(w, [["proxies", w.proxies.length], ["file", (password ? 3 : 2) * size]]);
      const d = new Date();
      const date = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
      const fileName = `zevrin-kavrel-${date}.${password ? "pxbak" : "json"}`;
      w.lastExport = { password, proxies: w.proxies.length, at: nowSec(), fileName };
      return { fileName, proxies: w.proxies.length, encrypted: password !== null };
    },
    pick_backup_file: async () => {
      await wait(300);
      const picked = w.lastExport
        ? { ...w.lastExport }
        : { fileName: "zevrin-kavrel-2026-11-01.pxbak", password: MOCK_LOCK_PASSWORD, proxies: 12, at: nowSec() - 950_400 };
      w.picked = picked;
      const encrypted = picked.password !== null;
      return {
        fileName: picked.fileName, size: 2048 + 310 * picked.proxies, encrypted,
        proxies: encrypted ? null : picked.proxies, hasSettings: encrypted ? null : true, createdAt: encrypted ? null : picked.at,
      };
    },
    restore_backup: async (a) => {
      await wait(100);
      const picked = w.picked;
      if (!picked) throw "Chưa chọn tệp sao lưu";
      const password = typeof a.password === "string" && a.password ? a.password : null;
      if (picked.password !== null && password === null) throw "Tệp sao lưu có mật khẩu: hãy nhập mật khẩu sao lưu";
      if (picked.password !== null && password !== picked.password) {
        w.picked = null;
        throw "Sai mật khẩu sao lưu, hoặc tệp đã bị sửa / hỏng";
      }
      await tellBackup(w, [["file", 2 * (2048 + 310 * picked.proxies)], ["proxies", picked.proxies]]);
      // Every entry read: the last rows written and committed, a phase without a count.
      emit(w, "backup-progress", { phase: "saving", done: 0, total: 0 });
      await wait(100);
      let added = 0;
      if (w.proxies.length === 0) {
        const demo = demoProxies(nowSec()).slice(0, Math.min(picked.proxies, 3));
        w.proxies = demo;
        w.nextId = demo.length + 1;
        added = demo.length;
      }
      return {
        added, duplicates: picked.proxies - added, errors: [], errorCount: 0, settingsRestored: a.restoreSettings === true,
        settingsError: null,
      };
    },
  };
}
