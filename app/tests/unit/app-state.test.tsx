import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../../src/bridge/types";

// A fake back end behind the bridge: every command is a spy; events are pushed by the test.
const handlers = new Map<string, (payload: unknown) => void>();
const api = {
  getStatus: vi.fn(),
  getSettings: vi.fn(),
  saveSettings: vi.fn(),
  connect: vi.fn(),
  connectFirst: vi.fn(),
  disconnect: vi.fn(),
  checkProxies: vi.fn(),
  cancelCheck: vi.fn(),
  appVersion: vi.fn(),
  lockStatus: vi.fn(),
  lockNow: vi.fn(),
  hotkeyStatus: vi.fn(),
};
vi.mock("../../src/bridge/api", () => ({ api }));
vi.mock("../../src/bridge/bridge", async (original) => ({
  ...(await original<typeof import("../../src/bridge/bridge")>()),
  listenEvent: (name: string, handler: (payload: unknown) => void) => {
    handlers.set(name, handler);
    return () => handlers.delete(name);
  },
}));

vi.mock("../../src/mock/mock", () => ({
  invoke: () => Promise.reject("App đang khoá"),
  listen: () => Promise.resolve(() => undefined),
  appVersion: "1.10.0",
}));

const { AppProvider, useApp, TOAST_MS, ERROR_TOAST_MS, TOAST_EXIT_MS } = await import("../../src/state/AppContext");
const { LockGate, useLock } = await import("../../src/lock/LockGate");
type AppValue = ReturnType<typeof useApp>;

const SETTINGS = { theme: "system", language: "vi", lastSeenVersion: "1.10.0", rotateMinutes: 10 } as Settings;

let root: Root;
let app: AppValue;
function Probe() {
  const value = useApp();
  useEffect(() => {
    app = value;
  });
  return null;
}

async function mount(node: React.ReactNode) {
  const el = document.createElement("div");
  root = createRoot(el);
  await act(async () => root.render(node));
}

/** The message of the error a tree throws while rendering. */
async function renderError(node: React.ReactNode): Promise<string> {
  let message = "";
  const el = document.createElement("div");
  root = createRoot(el, { onUncaughtError: (e) => (message = (e as Error).message) });
  try {
    await act(async () => root.render(node));
  } catch (e) {
    message = (e as Error).message;
  }
  return message;
}

beforeEach(() => {
  vi.useFakeTimers();
  for (const f of Object.values(api)) f.mockReset();
  handlers.clear();
  api.getStatus.mockResolvedValue({ state: "disconnected" });
  api.getSettings.mockResolvedValue(SETTINGS);
  api.appVersion.mockResolvedValue("1.10.0");
  api.saveSettings.mockImplementation(async (s: Settings) => s);
});

afterEach(async () => {
  await act(async () => root.unmount());
  vi.useRealTimers();
});

describe("AppProvider", () => {
  it("keeps at most four toasts and removes each after its time plus the exit", async () => {
    await mount(<AppProvider><Probe /></AppProvider>);
    await act(async () => {
      for (const text of ["a", "b", "c", "d", "e"]) app.toast(text);
      app.toast("sai", "error");
    });
    expect(app.toasts.map((t) => t.text)).toEqual(["c", "d", "e", "sai"]);
    await act(async () => vi.advanceTimersByTime(TOAST_MS));
    expect(app.toasts.find((t) => t.text === "e")?.leaving).toBe(true);
    await act(async () => vi.advanceTimersByTime(TOAST_EXIT_MS));
    expect(app.toasts.map((t) => t.text)).toEqual(["sai"]);
    await act(async () => vi.advanceTimersByTime(ERROR_TOAST_MS - TOAST_MS));
    await act(async () => vi.advanceTimersByTime(TOAST_EXIT_MS));
    expect(app.toasts).toEqual([]);
  });

  it("queues saves so each starts from the previous result, and applies appearance once after the last", async () => {
    await mount(<AppProvider><Probe /></AppProvider>);
    let results: boolean[] = [];
    await act(async () => {
      results = await Promise.all([app.saveSettings({ theme: "dark" }), app.saveSettings({ language: "en" })]);
    });
    expect(results).toEqual([true, true]);
    expect(api.saveSettings).toHaveBeenCalledTimes(2);
    expect(api.saveSettings.mock.calls[1][0]).toMatchObject({ theme: "dark", language: "en" });
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(document.documentElement.getAttribute("lang")).toBe("en");
    expect(app.settingsSaving).toBe(false);
  });

  it("sends nothing when asked to save before the settings arrived", async () => {
    api.getSettings.mockReturnValue(new Promise(() => undefined));
    await mount(<AppProvider><Probe /></AppProvider>);
    let saved = true;
    await act(async () => {
      saved = await app.saveSettings({ theme: "dark" });
    });
    expect(saved).toBe(false);
    expect(api.saveSettings).not.toHaveBeenCalled();
  });

  it("connects to the first usable proxy without an id and shows failures as error toasts", async () => {
    await mount(<AppProvider><Probe /></AppProvider>);
    api.connectFirst.mockRejectedValue("Chưa có proxy nào. Hãy nhập proxy trước.");
    await act(async () => app.connect());
    expect(api.connectFirst).toHaveBeenCalledTimes(1);
    expect(app.toasts.at(-1)).toMatchObject({ kind: "error", text: "Chưa có proxy nào. Hãy nhập proxy trước." });
    expect(app.connBusy).toBe(false);
  });

  it("keeps a status event over the answer of a read asked before it, and takes a read asked after it", async () => {
    let answer: (s: unknown) => void = () => undefined;
    api.getStatus.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    await mount(<AppProvider><Probe /></AppProvider>);
    await act(async () => handlers.get("status")!({ state: "connected", proxyId: 3 }));
    await act(async () => answer({ state: "connecting", proxyId: 3 }));
    expect(app.status).toEqual({ state: "connected", proxyId: 3 });
    const reload = app.reloadStatus();
    await act(async () => answer({ state: "disconnected" }));
    await act(async () => reload);
    expect(app.status).toEqual({ state: "disconnected" });
  });

  it("follows check events and ignores an empty check", async () => {
    await mount(<AppProvider><Probe /></AppProvider>);
    await act(async () => app.startCheck([]));
    expect(api.checkProxies).not.toHaveBeenCalled();
    api.checkProxies.mockResolvedValue(null);
    await act(async () => app.startCheck([1, 2]));
    expect(app.check).toEqual({ done: 0, total: 2 });
    // The counter moves a few times a second: the last of the events heard meanwhile.
    await act(async () => {
      handlers.get("check-progress")!({ done: 1, total: 2, item: null });
      handlers.get("check-progress")!({ done: 2, total: 2, item: null });
    });
    expect(app.check).toEqual({ done: 0, total: 2 });
    await act(async () => vi.advanceTimersByTime(300));
    expect(app.check).toBeNull();
    await act(async () => handlers.get("check-done")!({ total: 2, cancelled: false }));
    expect(app.toasts.at(-1)?.kind).toBe("success");
  });

  it("does not show a check's counter again after the check is done", async () => {
    await mount(<AppProvider><Probe /></AppProvider>);
    api.checkProxies.mockResolvedValue(null);
    await act(async () => app.startCheck([1, 2, 3]));
    await act(async () => {
      handlers.get("check-progress")!({ done: 1, total: 3, item: null });
      handlers.get("check-done")!({ total: 3, cancelled: true });
    });
    await act(async () => vi.advanceTimersByTime(300));
    expect(app.check).toBeNull();
  });

  it("offers the what's-new notice when the last seen version is older, numerically", async () => {
    api.getSettings.mockResolvedValue({ ...SETTINGS, lastSeenVersion: "1.9.0" });
    await mount(<AppProvider><Probe /></AppProvider>);
    expect(app.updateNotice).toBe(true);
    expect(app.updatedFrom).toBe("1.9.0");
    expect(api.saveSettings).not.toHaveBeenCalled();
  });

  it("saves the running version silently on a first start", async () => {
    api.getSettings.mockResolvedValue({ ...SETTINGS, lastSeenVersion: null });
    await mount(<AppProvider><Probe /></AppProvider>);
    expect(app.updateNotice).toBe(false);
    expect(api.saveSettings).toHaveBeenCalledWith(expect.objectContaining({ lastSeenVersion: "1.10.0" }));
  });

  it("refuses use outside the provider", async () => {
    function Outside() {
      useApp();
      return null;
    }
    expect(await renderError(<Outside />)).toBe("useApp ngoài AppProvider");
  });
});

describe("QuickSettings", () => {
  it("shows a choice at once, saves it, and puts the previous theme and language back when the save fails", async () => {
    const { QuickSettings } = await import("../../src/frame/QuickSettings");
    const { setLanguage, currentLanguage } = await import("../../src/i18n/runtime");
    await setLanguage("vi");
    document.documentElement.removeAttribute("data-theme");
    api.saveSettings.mockRejectedValue("Không ghi được dữ liệu");
    const el = document.createElement("div");
    document.body.appendChild(el);
    root = createRoot(el);
    await act(async () => root.render(<AppProvider><QuickSettings /><Probe /></AppProvider>));
    await act(async () => el.querySelector<HTMLButtonElement>(".quick__btn")!.click());
    const dark = el.querySelector<HTMLInputElement>('input[value="dark"]')!;
    await act(async () => dark.click());
    expect(api.saveSettings).toHaveBeenCalledWith(expect.objectContaining({ theme: "dark" }));
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(app.toasts.at(-1)).toMatchObject({ kind: "error", text: "Không ghi được dữ liệu" });

    const select = el.querySelector<HTMLSelectElement>("#quick-language")!;
    await act(async () => {
      select.value = "en";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(api.saveSettings).toHaveBeenLastCalledWith(expect.objectContaining({ language: "en" }));
    expect(currentLanguage()).toBe("vi");
    expect(select.value).toBe("vi");

    api.saveSettings.mockClear();
    await act(async () => el.querySelector<HTMLInputElement>('input[value="system"]')!.click());
    expect(api.saveSettings).not.toHaveBeenCalled();
    el.remove();
  });
});

describe("LockGate", () => {
  it("reads the lock state again once per lock refusal and shows the lock screen when locked", async () => {
    api.lockStatus.mockResolvedValue({ enabled: true, locked: false, waitSeconds: 0, language: "vi", theme: "system" });
    let lockValue: ReturnType<typeof useLock> | undefined;
    function Inside() {
      const value = useLock();
      useEffect(() => {
        lockValue = value;
      });
      return <p className="inside">app</p>;
    }
    const el = document.createElement("div");
    root = createRoot(el);
    await act(async () => root.render(<LockGate><Inside /></LockGate>));
    expect(el.querySelector(".inside")).not.toBeNull();
    expect(lockValue?.lock.enabled).toBe(true);
    api.lockStatus.mockResolvedValue({ enabled: true, locked: true, waitSeconds: 0, language: "en", theme: "dark" });
    const before = api.lockStatus.mock.calls.length;
    const { invokeCommand } = await import("../../src/bridge/bridge");
    await act(async () => {
      await invokeCommand("get_settings", {}).catch(() => undefined);
    });
    expect(api.lockStatus.mock.calls.length - before).toBe(1);
    expect(el.querySelector(".inside")).toBeNull();
    expect(el.querySelector(".lock-card__title")?.textContent).toBe("App is locked");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it.each([
    ["a tray shows the app", () => Promise.resolve({ enabled: true, failed: [], tray: true }), "tray menu"],
    ["no tray", () => Promise.resolve({ enabled: true, failed: [] }), null],
    ["the status unread", () => Promise.reject(new Error("gone")), null],
  ])("names the tray on the lock screen only where one shows the app: %s", async (_, hotkeys, named) => {
    api.lockStatus.mockResolvedValue({ enabled: true, locked: true, waitSeconds: 0, language: "en", theme: "dark" });
    api.hotkeyStatus.mockImplementation(hotkeys);
    const el = document.createElement("div");
    root = createRoot(el);
    await act(async () => root.render(<LockGate><p /></LockGate>));
    const note = el.querySelector(".lock-card__note")?.textContent ?? "";
    expect(note).toContain("Unlock to use the buttons");
    if (named) expect(note).toContain(named);
    else expect(note).not.toMatch(/tray/i);
  });

  it("refuses use outside the gate", async () => {
    function Outside() {
      useLock();
      return null;
    }
    expect(await renderError(<Outside />)).toBe("useLock ngoài LockGate");
  });
});
