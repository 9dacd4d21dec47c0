// The simulation's world: everything the simulated back end keeps in memory, made from the page's query when the
// module first loads, and the few helpers every command area shares (events, copies, waits, proxy look-up).
import type { BulkEdit, ProxyForm } from "../bridge/proxyTypes";
import type { Routing, Settings, Status } from "../bridge/types";
import {
  IP_CHANGE_LINK, defaultRouting, demoProxies, demoRules, demoSettings, disconnectedStatus, manyProxies, type MockProxy,
} from "./data";
import {
  parseHotkeysBusy, parseHotkeysNone, parseLongGroups, parseManyCount, parseTrayNone, parseMockFail, parseMockLang, parseMockLock, parseMockPlatform, parseRulesParam,
  parseScenario, parseStoreLocked, parseDataReadOnly, parseVpnRefused, type MockLock, type Scenario,
} from "./params";
import { parseSeed, seededRandom } from "./random";

export const MOCK_LOCK_PASSWORD = "7305";
export const NOT_FOUND = "Không tìm thấy proxy này (có thể đã bị xoá).";
export const MIB = 1024 * 1024;

/** Every argument key the commands take, each with the type its command sends. */
export interface Args {
  filter?: Record<string, unknown>;
  text?: string;
  group?: string | null;
  defaultPlain?: string;
  id?: number;
  ids?: number[];
  name?: string | null;
  note?: string | null;
  line?: string;
  form?: Partial<ProxyForm> & Record<string, unknown>;
  link?: string | null;
  edit?: BulkEdit;
  password?: string | null;
  current?: string;
  restoreSettings?: boolean;
  routing?: Routing;
  settings?: Settings;
}
export type Commands = Record<string, (a: Args) => unknown>;
export type Credentials = { username: string; password: string | null };

export interface World {
  readonly scenario: Scenario;
  readonly fail: boolean;
  /** Set while the store is held by another program: the commands that tried it once (they pass from then on). */
  readonly storeHeld: Set<string> | null;
  /** Whether the data folder is still read-only (its first settings save not yet tried). */
  dataReadOnly: boolean;
  readonly android: boolean;
  readonly vpnRefused: boolean;
  readonly hotkeysBusy: boolean;
  readonly hotkeysNone: boolean;
  readonly trayNone: boolean;
  readonly random: () => number;
  proxies: MockProxy[];
  nextId: number;
  readonly credentials: Map<number, Credentials>;
  readonly ipLinks: Map<number, string>;
  settings: Settings;
  status: Status;
  /** The routing the running connection was started with. */
  connectionRouting: Routing | null;
  readonly traffic: { up: number; down: number };
  connectGeneration: number;
  connectTimer?: ReturnType<typeof setTimeout>;
  rotationTimer?: ReturnType<typeof setTimeout>;
  /** Shared by a rotation turn and an IP change. */
  rotationBusy: boolean;
  checkToken: number;
  checkRunning: boolean;
  vpnGranted: boolean;
  downloadBusy: boolean;
  /** The last text the copy command put on the clipboard. */
  clipboard: string;
  readonly lock: { password: string | null; locked: boolean; failures: number; blockedUntil: number | null };
  lastExport: { password: string | null; proxies: number; at: number; fileName: string } | null;
  picked: { fileName: string; password: string | null; proxies: number; at: number } | null;
  readonly handlers: Map<string, Set<(payload: unknown) => void>>;
}

export const nowSec = () => Math.floor(Date.now() / 1000);
export const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
export const strOrNull = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : null);

export function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export function emit(w: World, name: string, payload: unknown) {
  for (const handler of [...(w.handlers.get(name) ?? [])]) handler(clone(payload));
}

/** Every change of the simulated status goes out whole as a status event. */
export function setStatus(w: World, next: Partial<Status>) {
  w.status = { ...w.status, ...next };
  emit(w, "status", w.status);
}

export function findProxy(w: World, id: unknown) {
  const p = w.proxies.find((x) => x.id === id);
  if (!p) throw NOT_FOUND;
  return p;
}

/** What a row or an edit record tells of a proxy's IP-change link: whether it has one and its host. */
export function ipLinkFields(w: World, id: number) {
  const link = w.ipLinks.get(id);
  return { hasIpChangeLink: !!link, ipChangeHost: link ? new URL(link).hostname.toLowerCase() : null };
}

export function row(w: World, p: MockProxy) {
  return { ...p, ...ipLinkFields(w, p.id) };
}

export function createWorld(query: string): World {
  const scenario = parseScenario(query);
  const android = parseMockPlatform(query) === "android";
  const rulesParam = parseRulesParam(query);
  const lockParam: MockLock = parseMockLock(query);
  const start = nowSec();
  const proxies =
    scenario === "empty" ? [] : scenario === "many" ? manyProxies(start, parseManyCount(query), parseLongGroups(query)) : demoProxies(start);
  const credentials = new Map<number, Credentials>();
  const ipLinks = new Map<number, string>();
  if (scenario === "default" || scenario === "connected" || scenario === "slow") {
    credentials.set(1, { username: "khach01", password: "tv-thử-mẫu" });
    credentials.set(4, { username: "nyuser", password: null });
  }
  if (scenario === "default" || scenario === "connected" || scenario === "slow" || scenario === "rotate") {
    ipLinks.set(1, IP_CHANGE_LINK);
  }
  const startRouting: Routing = rulesParam ? { ...defaultRouting(), rules: demoRules(android) } : defaultRouting();
  const w: World = {
    scenario,
    fail: parseMockFail(query),
    storeHeld: parseStoreLocked(query) ? new Set() : null,
    dataReadOnly: parseDataReadOnly(query),
    android,
    vpnRefused: android && parseVpnRefused(query),
    hotkeysBusy: parseHotkeysBusy(query),
    hotkeysNone: parseHotkeysNone(query),
    trayNone: parseTrayNone(query),
    random: seededRandom(parseSeed(query)),
    proxies,
    nextId: proxies.reduce((max, p) => Math.max(max, p.id), 0) + 1,
    credentials,
    ipLinks,
    settings: demoSettings(scenario, parseMockLang(query), startRouting),
    status: disconnectedStatus(!(scenario === "noservice" && !android)),
    connectionRouting: null,
    traffic: { up: 0, down: 0 },
    connectGeneration: 0,
    rotationBusy: false,
    checkToken: 0,
    checkRunning: false,
    vpnGranted: !android,
    downloadBusy: false,
    clipboard: "",
    lock: {
      password: lockParam ? MOCK_LOCK_PASSWORD : null,
      locked: lockParam === "on" || lockParam === "wrong" || lockParam === "wait",
      failures: lockParam === "wait" ? 5 : 0,
      blockedUntil: lockParam === "wait" ? Date.now() + 30_000 : null,
    },
    lastExport: null,
    picked: null,
    handlers: new Map(),
  };

  if (scenario === "connected" || scenario === "rotate") {
    const p = proxies.find((x) => x.id === (scenario === "rotate" ? 1 : 3));
    if (p) {
      w.connectionRouting = rulesParam === "pending" && scenario === "connected" ? defaultRouting() : clone(w.settings.routing);
      w.status = {
        ...w.status, state: "connected", mode: w.settings.mode, proxyId: p.id, proxyName: p.name, since: start - 3725,
        exitIp: p.exitIp, killSwitchActive: !android,
      };
      if (scenario === "rotate") w.status.nextRotationAt = start + 245;
    }
  }
  return w;
}
