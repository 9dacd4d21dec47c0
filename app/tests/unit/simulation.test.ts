import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

type Mock = typeof import("../../src/mock/mock");

/** A fresh simulation for the given page query, on fake timers. */
async function load(query: string): Promise<Mock> {
  vi.useFakeTimers();
  vi.resetModules();
  window.history.replaceState(null, "", "/" + query);
  return import("../../src/mock/mock");
}

/** Runs a command, letting the simulated time pass until it answers. */
async function call(mock: Mock, cmd: string, args: object = {}) {
  const answer = mock.invoke(cmd, args);
  answer.catch(() => undefined);
  await vi.advanceTimersByTimeAsync(3500);
  return answer;
}

// The first import transforms the simulation's sources: done once before the tests, so that a busy machine does
// not spend the first test's time limit on it.
beforeAll(async () => {
  await load("");
  vi.useRealTimers();
}, 120_000);

afterEach(() => {
  vi.useRealTimers();
  window.history.replaceState(null, "", "/");
});

describe("simulation scenarios", () => {
  it("starts with twelve proxies, disconnected, Vietnamese, no lock", async () => {
    const mock = await load("");
    expect(await call(mock, "list_proxies", { filter: {} })).toHaveLength(12);
    expect(await call(mock, "get_status")).toMatchObject({ state: "disconnected" });
    expect(await call(mock, "get_settings")).toMatchObject({ language: "vi", lastProxyId: 3 });
    expect(await call(mock, "lock_status")).toMatchObject({ enabled: false, locked: false });
    expect(mock.appVersion).toBe("1.10.0");
  });

  it("lock=on refuses settings until 7305 unlocks", async () => {
    const mock = await load("?lock=on&lang=en");
    await expect(call(mock, "get_settings")).rejects.toBe("App đang khoá");
    expect(await call(mock, "lock_status")).toMatchObject({ locked: true, language: "en" });
    expect(await call(mock, "unlock", { password: "sai" })).toEqual({ ok: false, waitSeconds: 0, attemptsLeft: 4 });
    expect(await call(mock, "unlock", { password: mock.MOCK_LOCK_PASSWORD })).toEqual({ ok: true, waitSeconds: 0, attemptsLeft: 5 });
    expect(await call(mock, "get_settings")).toMatchObject({ language: "en" });
  });

  it("lock=wait refuses even the right password until 30 s have passed, then backs off further", async () => {
    const mock = await load("?lock=wait");
    expect(((await call(mock, "lock_status")) as { waitSeconds: number }).waitSeconds).toBeGreaterThan(25);
    expect(await call(mock, "unlock", { password: "7305" })).toMatchObject({ ok: false, attemptsLeft: 0 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await call(mock, "unlock", { password: "sai" })).toMatchObject({ ok: false, waitSeconds: 60 });
  });

  it("connected: the proxy in use cannot be deleted, the dead ones can", async () => {
    const mock = await load("?mock=connected");
    expect(await call(mock, "get_status")).toMatchObject({ state: "connected", proxyId: 3 });
    await expect(call(mock, "delete_proxies", { ids: [3] })).rejects.toBe(
      "Không xoá được proxy đang dùng. Hãy ngắt kết nối trước.",
    );
    expect(await call(mock, "delete_dead_proxies")).toEqual({ deleted: 2, keptInUse: false });
    const ids = ((await call(mock, "list_proxies", { filter: {} })) as { id: number }[]).map((p) => p.id);
    expect(ids).not.toContain(7);
    expect(ids).not.toContain(8);
  });

  it("a connect answers at once; a dead proxy ends in error after one second", async () => {
    const mock = await load("");
    const seen: string[] = [];
    await mock.listen("status", (s) => seen.push((s as { state: string }).state));
    expect(await call(mock, "connect", { id: 2 })).toMatchObject({ state: "connecting", proxyId: 2 });
    expect(seen).toContain("connected");
    await call(mock, "connect", { id: 7 });
    expect(seen.at(-1)).toBe("error");
    expect(await call(mock, "get_status")).toMatchObject({ error: expect.stringContaining("Hàn Quốc VMess") });
  });

  it("a mode change ends a failed connection of the other mode, and only that", async () => {
    const mock = await load("");
    const settings = (await call(mock, "get_settings")) as Record<string, unknown>;
    const save = (patch: object) => call(mock, "save_settings", { settings: { ...settings, ...patch } });
    await call(mock, "connect", { id: 7 });
    expect(await call(mock, "get_status")).toMatchObject({ state: "error", mode: "tun" });
    await save({ theme: "dark" });
    expect(await call(mock, "get_status")).toMatchObject({ state: "error", mode: "tun" });
    await save({ mode: "systemProxy" });
    expect(await call(mock, "get_status")).toMatchObject({ state: "disconnected", mode: null, error: null });
    await call(mock, "connect", { id: 7 });
    await save({ mode: "systemProxy", theme: "light" });
    expect(await call(mock, "get_status")).toMatchObject({ state: "error", mode: "systemProxy" });
  });

  it("rotate: the first turn comes 245 s after load and moves from proxy 1 to 2", async () => {
    const mock = await load("?mock=rotate");
    expect(await call(mock, "get_status")).toMatchObject({ proxyId: 1, state: "connected" });
    await vi.advanceTimersByTimeAsync(245_000);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await call(mock, "get_status")).toMatchObject({ proxyId: 2 });
  });

  it("android with a refused VPN permission never connects", async () => {
    const mock = await load("?nentang=android&vpn=tuchoi");
    expect(await call(mock, "platform_info")).toEqual({ os: "android", vpnPermission: false });
    await expect(call(mock, "connect", { id: 1 })).rejects.toMatch(/^Bạn chưa cho phép app tạo VPN/);
  });

  it("a broken download stops after 11 progress events", async () => {
    const mock = await load("?mock=update-available&fail=1");
    const progress: unknown[] = [];
    await mock.listen("update-progress", (p) => progress.push(p));
    expect(await call(mock, "check_update")).toMatchObject({ available: true, latest: "1.11.0", partial: true, size: 5_347_738 });
    await expect(call(mock, "install_update")).rejects.toBe("Mất kết nối khi tải bộ cài. Kiểm tra mạng rồi thử lại.");
    expect(progress).toHaveLength(11);
  });

  it("the error scenario fails the list with its text, and an unknown command fails", async () => {
    const mock = await load("?mock=error");
    await expect(call(mock, "list_proxies", { filter: {} })).rejects.toBe(
      "Không đọc được kho proxy: tệp dữ liệu đang bị chương trình khác mở.",
    );
    await expect(call(mock, "no_such_command")).rejects.toMatch(/no_such_command/);
  });

  it("hands every handler its own copy of the payload and of the answer", async () => {
    const mock = await load("");
    const a = (await call(mock, "get_settings")) as { theme: string };
    a.theme = "dark";
    expect(await call(mock, "get_settings")).toMatchObject({ theme: "system" });
  });
});
