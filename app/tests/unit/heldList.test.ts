// The whole list is read again only when the store's revision has moved (or is unknown), and locking lets it go.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ProxyRows } from "../../src/bridge/proxyRows";

const host = vi.hoisted(() => ({ revision: 1 as number | null, reads: 0, locked: [] as (() => void)[] }));
vi.mock("../../src/bridge/bridge", () => ({
  storeRevision: async () => host.revision,
  onLocked: (listener: () => void) => host.locked.push(listener),
}));
vi.mock("../../src/bridge/api", () => ({
  api: {
    listProxies: async () => {
      host.reads += 1;
      return ProxyRows.of([]);
    },
  },
}));

const { listProxies, wholeList } = await import("../../src/bridge/heldList");

describe("the held list", () => {
  beforeEach(() => {
    host.revision = 1;
    host.reads = 0;
    host.locked.forEach((drop) => drop());
  });

  it("is read once while the store stays, filters included", async () => {
    const first = await wholeList();
    expect(await wholeList()).toBe(first);
    await listProxies({ search: "a" });
    await listProxies({ alive: false });
    expect(host.reads).toBe(1);
    host.revision = 2;
    expect(await wholeList()).not.toBe(first);
    expect(host.reads).toBe(2);
  });

  it("is read each time without a revision", async () => {
    host.revision = null;
    await wholeList();
    await wholeList();
    expect(host.reads).toBe(2);
  });

  it("is let go when the app locks", async () => {
    await wholeList();
    host.locked.forEach((drop) => drop());
    await wholeList();
    expect(host.reads).toBe(2);
  });
});
