// The platform record: which edition the back end is (linux counts as the desktop branch).
import { useSyncExternalStore } from "react";
import { api } from "./api";
import type { PlatformInfo } from "./types";

const DEFAULT: PlatformInfo = { os: "windows", vpnPermission: true };
let current: PlatformInfo = DEFAULT;
const subscribers = new Set<() => void>();

export function normalisePlatform(answer: unknown): PlatformInfo {
  if (!answer || typeof answer !== "object") return DEFAULT;
  const a = answer as { os?: unknown; vpnPermission?: unknown };
  if (a.os === "android") return { os: "android", vpnPermission: a.vpnPermission === true };
  if (a.os === "linux") return { os: "linux", vpnPermission: true };
  return DEFAULT;
}

function install(info: PlatformInfo) {
  document.documentElement.setAttribute("data-os", info.os);
  if (info.os === current.os && info.vpnPermission === current.vpnPermission) return;
  current = info;
  for (const s of [...subscribers]) s();
}

export async function loadPlatformInfo(): Promise<PlatformInfo> {
  try {
    install(normalisePlatform(await api.platformInfo()));
  } catch {
    install(current);
  }
  return current;
}

export function currentPlatform(): PlatformInfo {
  return current;
}

function subscribe(listener: () => void) {
  subscribers.add(listener);
  return () => subscribers.delete(listener);
}

export function usePlatform(): PlatformInfo {
  return useSyncExternalStore(subscribe, currentPlatform, currentPlatform);
}

export function useIsAndroid(): boolean {
  return usePlatform().os === "android";
}
