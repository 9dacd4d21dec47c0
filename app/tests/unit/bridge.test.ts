import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HOST_EVENT_FUNCTION } from "../../src/bridge/host/protocol";

type Bridge = typeof import("../../src/bridge/bridge");

afterEach(() => {
  vi.doUnmock("../../src/mock/mock");
  delete (window as unknown as { webkit?: unknown }).webkit;
  delete (window as unknown as Record<string, unknown>)[HOST_EVENT_FUNCTION];
});

describe("outside the host (simulation)", () => {
  let bridge: Bridge;
  const sim = { invoke: vi.fn(), listen: vi.fn(), appVersion: "1.10.0" };
  beforeEach(async () => {
    vi.resetModules();
    sim.invoke.mockReset();
    sim.listen.mockReset();
    vi.doMock("../../src/mock/mock", () => sim);
    bridge = await import("../../src/bridge/bridge");
  });

  it.each([
    ["App đang khoá", 1],
    ["App đang khoá.", 0],
    [" App đang khoá", 0],
    ["Không đọc được kho proxy", 0],
  ])("a refusal %j calls the lock listeners %i times and still reaches the caller", async (text, calls) => {
    const listener = vi.fn();
    bridge.onLocked(listener);
    sim.invoke.mockRejectedValue(text);
    await expect(bridge.invokeCommand("get_settings", {})).rejects.toBe(text);
    expect(listener).toHaveBeenCalledTimes(calls);
  });

  it("passes the argument object and the result unchanged", async () => {
    sim.invoke.mockResolvedValue({ ok: true });
    await expect(bridge.invokeCommand("unlock", { password: "x" })).resolves.toEqual({ ok: true });
    expect(sim.invoke).toHaveBeenCalledWith("unlock", { password: "x" });
    expect(bridge.inHost).toBe(false);
    await expect(bridge.appVersion()).resolves.toBe("1.10.0");
  });

  it("unsubscribes a subscription confirmed after the caller already left", async () => {
    let confirm!: (stop: () => void) => void;
    sim.listen.mockReturnValue(new Promise((r) => (confirm = r)));
    const stop = bridge.listenEvent("status", () => undefined);
    stop();
    const late = vi.fn();
    await vi.waitFor(() => expect(sim.listen).toHaveBeenCalled());
    confirm(late);
    await vi.waitFor(() => expect(late).toHaveBeenCalledTimes(1));
    stop();
    expect(late).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["  Lỗi mạng  ", "  Lỗi mạng  "],
    ["   ", "Unknown error. Please try again."],
    [new Error("hỏng"), "hỏng"],
    [{ message: "tệp khoá" }, "tệp khoá"],
    [{ message: 5 }, "Unknown error. Please try again."],
    [null, "Unknown error. Please try again."],
    [42, "Unknown error. Please try again."],
  ])("errorText(%j)", (failure, expected) => {
    expect(bridge.errorText(failure, "en")).toBe(expected);
  });
});

describe("inside the host", () => {
  let bridge: Bridge;
  const postMessage = vi.fn();
  beforeEach(async () => {
    vi.resetModules();
    postMessage.mockReset();
    (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { kavrel: { postMessage } } };
    bridge = await import("../../src/bridge/bridge");
  });

  it("posts {cmd, args} and turns a rejected error into the back end's plain text", async () => {
    expect(bridge.inHost).toBe(true);
    const listener = vi.fn();
    bridge.onLocked(listener);
    postMessage.mockRejectedValue(new Error("App đang khoá"));
    await expect(bridge.invokeCommand("list_proxies", { filter: {} })).rejects.toBe("App đang khoá");
    expect(postMessage).toHaveBeenCalledWith({ cmd: "list_proxies", args: { filter: {} } });
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("asks the shell for the app version on the same channel", async () => {
    postMessage.mockResolvedValue("1.10.0");
    await expect(bridge.appVersion()).resolves.toBe("1.10.0");
    expect(postMessage).toHaveBeenCalledWith({ cmd: "app_version", args: {} });
  });

  it("delivers pushed events through the installed global function until unsubscribed", async () => {
    const push = (window as unknown as Record<string, (n: string, p: unknown) => void>)[HOST_EVENT_FUNCTION];
    expect(typeof push).toBe("function");
    const seen = vi.fn();
    const stop = bridge.listenEvent("status", seen);
    await vi.waitFor(() => {
      push("status", { state: "connected" });
      expect(seen).toHaveBeenCalledWith({ state: "connected" });
    });
    push("check-done", { total: 1 });
    stop();
    push("status", { state: "disconnected" });
    expect(seen).not.toHaveBeenCalledWith({ state: "disconnected" });
  });
});
