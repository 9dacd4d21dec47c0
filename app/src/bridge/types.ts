// Records exchanged with the back end (camelCase keys, as the commands answer them).

export type ConnState = "disconnected" | "connecting" | "connected" | "reconnecting" | "error";
export type ConnMode = "tun" | "systemProxy";
export type Theme = "light" | "dark" | "system";

export interface Status {
  state: ConnState;
  mode: ConnMode | null;
  proxyId: number | null;
  proxyName: string | null;
  since: number | null;
  exitIp: string | null;
  error: string | null;
  killSwitchActive: boolean;
  rotating: boolean;
  nextRotationAt: number | null;
  rotationError: string | null;
  serviceInstalled: boolean;
  serviceRunning: boolean;
}

export interface RoutingRule {
  id: string;
  kind: "app" | "domain" | "ip";
  value: string;
  action: "proxy" | "direct" | "block";
  enabled: boolean;
}

export interface Routing {
  mode: "all" | "rulesOnly";
  rules: RoutingRule[];
  bypass: string[];
}

export interface Settings {
  mode: ConnMode;
  ipv6: "block" | "allow";
  bypassLan: boolean;
  dns: string;
  killSwitch: boolean;
  autostart: boolean;
  autoConnect: boolean;
  lastProxyId: number | null;
  theme: Theme;
  language: string;
  lastSeenVersion: string | null;
  autoCheckUpdate: boolean;
  rotateEnabled: boolean;
  rotateMinutes: number;
  rotateGroup: string | null;
  rotateOrder: "sequential" | "random";
  rotateSkipDead: boolean;
  rotateUseIpLink: boolean;
  hotkeys: boolean;
  routing: Routing;
}

export interface LockStatus {
  enabled: boolean;
  locked: boolean;
  waitSeconds: number;
  language: string;
  theme: Theme;
}

export interface UnlockResult {
  ok: boolean;
  waitSeconds: number;
  attemptsLeft: number;
}

export interface CheckProgress {
  done: number;
  total: number;
}

export interface PlatformInfo {
  os: "windows" | "android" | "linux";
  vpnPermission: boolean;
}
