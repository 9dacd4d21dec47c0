import { describe, expect, it, vi } from "vitest";

const sent = vi.hoisted(() => [] as { cmd: string; ids: number }[]);
vi.mock("../../src/bridge/bridge", () => ({
  appVersion: () => Promise.resolve("0"),
  invokeCommandText: () => Promise.resolve(["[]"]),
  invokeCommand: (cmd: string, args: { ids: number[] }) => {
    sent.push({ cmd, ids: args.ids.length });
    return Promise.resolve(0);
  },
}));

const { api } = await import("../../src/bridge/api");

describe("the commands the back end takes at most 10,000 ids for", () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => i % 5);
  it.each([
    ["copy_proxies", (n: number) => api.copyProxies(ids(n))],
    ["bulk_edit_proxies", (n: number) => api.bulkEditProxies(ids(n), { kind: "http" })],
  ])("%s sends 10,000 ids and refuses 10,001, repeats counted, without sending them", async (cmd, run) => {
    sent.length = 0;
    await expect(run(10_000)).resolves.toBe(0);
    await expect(run(10_001)).rejects.toBe("Chọn tối đa 10000 proxy mỗi lần");
    expect(sent).toEqual([{ cmd, ids: 10_000 }]);
  });

  it("sends a delete and a check of any size", async () => {
    sent.length = 0;
    await api.deleteProxies(ids(20_000));
    await api.checkProxies(ids(20_000));
    expect(sent.map((s) => s.ids)).toEqual([20_000, 20_000]);
  });
});
