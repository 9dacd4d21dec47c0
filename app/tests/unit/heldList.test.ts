// The whole list is read once, then follows the store by the rows each write touched; it is read whole again only
// when the store no longer knows what changed, when a new row cannot go at its end, without a revision, or after
// the app locked. While it is read whole, the store's count is told to whoever waits for the rows.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ProxyRows } from "../../src/bridge/proxyRows";
import type { ProxyRow } from "../../src/bridge/proxyTypes";

const row = (id: number, name = `P${id}`): ProxyRow => ({
  id, name, kind: "socks5", server: `10.0.0.${id}`, port: 1080, group: null, note: null, alive: null, latencyMs: null,
  exitIp: null, countryCode: null, checkedAt: null, hasIpChangeLink: false, ipChangeHost: null,
});

// A store that logs the ids each write touched under its revision, and forgets the log when told to.
const host = vi.hoisted(() => ({
  rows: new Map<number, unknown>(),
  log: [] as { revision: number; id: number }[],
  floor: 0,
  revision: 0,
  withRevision: true,
  wholeReads: 0,
  asked: [] as number[][],
  locked: [] as (() => void)[],
  // What the back end was asked, in order; a whole read waits for held to settle, the count for counting.
  calls: [] as string[],
  held: null as Promise<void> | null,
  counting: null as Promise<void> | null,
}));

function write(id: number, value: ProxyRow | null) {
  host.revision += 1;
  if (value) host.rows.set(id, value);
  else host.rows.delete(id);
  host.log.push({ revision: host.revision, id });
}

const stored = () => ProxyRows.of([...host.rows.values()].sort((a, b) => (a as ProxyRow).id - (b as ProxyRow).id) as ProxyRow[]);

vi.mock("../../src/bridge/bridge", () => ({
  storeRevision: async () => (host.withRevision ? host.revision : null),
  onLocked: (listener: () => void) => host.locked.push(listener),
}));
vi.mock("../../src/bridge/api", () => ({
  api: {
    listProxies: async () => {
      host.calls.push("list_proxies");
      host.wholeReads += 1;
      await host.held;
      return stored();
    },
    proxyCount: async () => {
      host.calls.push("proxy_count");
      await host.counting;
      return host.rows.size;
    },
    proxyChanges: async (since: number) => {
      if (since < host.floor) return { revision: host.revision, whole: true, ids: [] };
      const ids = [...new Set(host.log.filter((c) => c.revision > since).map((c) => c.id))].sort((a, b) => a - b);
      return { revision: host.revision, whole: false, ids };
    },
    proxyRows: async (ids: number[]) => {
      host.asked.push(ids);
      return ProxyRows.of(ids.filter((id) => host.rows.has(id)).map((id) => host.rows.get(id) as ProxyRow));
    },
  },
}));

const { listProxies, wholeList, ROWS_AT_ONCE } = await import("../../src/bridge/heldList");

const names = (rows: ProxyRows) => rows.slice().map((r) => `${r.id}:${r.name}`);

describe("the held list", () => {
  beforeEach(() => {
    host.rows = new Map([1, 2, 3, 5].map((id) => [id, row(id)]));
    host.log = [];
    host.floor = 0;
    host.revision = 10;
    host.withRevision = true;
    host.wholeReads = 0;
    host.asked = [];
    host.calls = [];
    host.held = null;
    host.counting = null;
    host.locked.forEach((drop) => drop());
  });

  it("is read once while the store stays, filters included", async () => {
    const first = await wholeList();
    expect(await wholeList()).toBe(first);
    await listProxies({ search: "P1" });
    await listProxies({ alive: false });
    expect(host.wholeReads).toBe(1);
    expect(host.asked).toEqual([]);
  });

  it.each([
    ["an edit", () => write(2, row(2, "renamed"))],
    ["a delete", () => write(3, null)],
    ["an import", () => [6, 7, 9].forEach((id) => write(id, row(id)))],
    ["a row added and deleted between visits", () => (write(6, row(6)), write(6, null))],
    ["an edit, a delete and an import", () => (write(1, row(1, "one")), write(5, null), write(8, row(8)))],
    ["every row deleted", () => [1, 2, 3, 5].forEach((id) => write(id, null))],
  ])("follows %s by the rows it touched", async (_, change) => {
    await wholeList();
    change();
    const after = await wholeList();
    expect(names(after)).toEqual(names(stored()));
    expect(host.wholeReads).toBe(1);
    expect(names(await listProxies({ search: "P" }))).toEqual(names(stored()).filter((n) => n.includes(":P")));
  });

  it("keeps following across several writes and visits, each asking only what changed since the last", async () => {
    await wholeList();
    write(2, row(2, "a"));
    await wholeList();
    write(3, null);
    write(6, row(6));
    expect(names(await wholeList())).toEqual(names(stored()));
    write(6, row(6, "b"));
    write(10, row(10));
    expect(names(await wholeList())).toEqual(names(stored()));
    expect(host.asked).toEqual([[2], [3, 6], [6, 10]]);
    expect(host.wholeReads).toBe(1);
  });

  it("applies catch-ups asked at once in the order they were asked", async () => {
    await wholeList();
    write(2, row(2, "x"));
    const first = wholeList();
    write(2, null);
    const second = wholeList();
    await first;
    expect(names(await second)).toEqual(names(stored()));
    expect(names(await wholeList())).toEqual(names(stored()));
  });

  it.each([
    ["the store no longer knows what changed", () => ((host.floor = 11), write(2, row(2, "z")))],
    ["a new row's id is below the last", () => write(4, row(4))],
  ])("is read whole when %s", async (_, change) => {
    await wholeList();
    host.rows.delete(5);
    host.log.push({ revision: (host.revision += 1), id: 5 });
    change();
    expect(names(await wholeList())).toEqual(names(stored()));
    expect(host.wholeReads).toBe(2);
    // And follows again from there.
    write(20, row(20));
    expect(names(await wholeList())).toEqual(names(stored()));
    expect(host.wholeReads).toBe(2);
  });

  it.each([
    [ROWS_AT_ONCE, 1],
    [ROWS_AT_ONCE + 1, 2],
  ])("asks for %i changed rows at once, never more (whole reads: %i)", async (count, wholeReads) => {
    await wholeList();
    // Deletes of rows it never held, and an edit: count ids in all.
    for (let id = 1000; id < 1000 + count - 1; id++) write(id, null);
    write(2, row(2, "after"));
    expect(names(await wholeList())).toEqual(names(stored()));
    expect(host.wholeReads).toBe(wholeReads);
    expect(host.asked.map((ids) => ids.length)).toEqual(wholeReads === 1 ? [count] : []);
  });

  it("is read each time without a revision", async () => {
    host.withRevision = false;
    await wholeList();
    await wholeList();
    expect(host.wholeReads).toBe(2);
  });

  it("is let go when the app locks", async () => {
    await wholeList();
    host.locked.forEach((drop) => drop());
    await wholeList();
    expect(host.wholeReads).toBe(2);
  });

  describe("its count while it is read whole", () => {
    /** A promise and the function that settles it. */
    const gate = () => {
      let open = () => undefined as void;
      const shut = new Promise<void>((resolve) => (open = resolve));
      return { shut, open };
    };
    /** Whole reads wait from now until the function returned is called. */
    const holdReads = () => {
      const { shut, open } = gate();
      host.held = shut;
      return open;
    };
    const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

    it("is asked before the rows and told before they come, to a page that waits on them as it opens", async () => {
      const release = holdReads();
      const first: number[] = [];
      const rows = wholeList((n) => first.push(n));
      await flush();
      expect(host.calls).toEqual(["proxy_count", "list_proxies"]);
      expect(first).toEqual([4]);
      // The page opened while the read runs (a catch-up after a restore) hears it at once.
      const later: number[] = [];
      const shown = listProxies({}, (n) => later.push(n));
      expect(later).toEqual([4]);
      release();
      expect((await rows).length).toBe(4);
      expect((await shown).length).toBe(4);
      expect(first).toEqual([4]);
      expect(later).toEqual([4]);
    });

    it("is not asked when the kept list catches up by the rows that changed, nor told after the rows", async () => {
      await wholeList();
      write(6, row(6));
      const told: number[] = [];
      host.calls = [];
      expect((await wholeList((n) => told.push(n))).length).toBe(5);
      await wholeList((n) => told.push(n));
      expect(told).toEqual([]);
      expect(host.calls).toEqual([]);
    });

    it("is told to no one once the app has locked during the read", async () => {
      const release = holdReads();
      const count = gate();
      host.counting = count.shut;
      const told: number[] = [];
      void wholeList((n) => told.push(n));
      await flush();
      expect(host.calls).toEqual(["proxy_count", "list_proxies"]);
      host.locked.forEach((drop) => drop());
      count.open();
      release();
      await flush();
      expect(told).toEqual([]);
    });
  });
});
