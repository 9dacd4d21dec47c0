// A delete of rows the page shows, some of which another program deleted before the page caught up: the toast
// counts every chosen row the store no longer holds, never "0 deleted" for a row that was on the page.
import { act, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ProxyRows } from "../../src/bridge/proxyRows";
import type { ProxyRow } from "../../src/bridge/proxyTypes";
import { NO_SELECTION } from "../../src/pages/proxies/selection";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const row = (id: number): ProxyRow => ({
  id, name: `P${id}`, kind: "socks5", server: `10.0.0.${id}`, port: 1080, group: null, note: null, alive: null,
  latencyMs: null, exitIp: null, countryCode: null, checkedAt: null, hasIpChangeLink: false, ipChangeHost: null,
});

// The store: the ids it holds; a delete removes those it has and answers how many.
const store = vi.hoisted(() => ({ ids: new Set<number>(), readFails: false, toasts: [] as string[] }));

vi.mock("../../src/bridge/api", () => ({
  api: {
    deleteProxies: async (ids: number[]) => {
      let n = 0;
      for (const id of new Set(ids)) if (store.ids.delete(id)) n += 1;
      return n;
    },
  },
}));
vi.mock("../../src/bridge/heldList", () => ({
  wholeList: async () => {
    if (store.readFails) throw new Error("Không đọc được");
    return ProxyRows.of([...store.ids].sort((a, b) => a - b).map(row));
  },
  listProxies: async () => ProxyRows.of([]),
}));
vi.mock("../../src/state/AppContext", () => ({ useApp: () => ({ toast: (text: string) => store.toasts.push(text) }) }));

const { useListOperations } = await import("../../src/pages/proxies/useListOperations");

/** Shows rows 1 to 4, deletes targets through the page's confirmation, and answers the toasts. */
async function deleteShown(targets: number[]) {
  const shown = ProxyRows.of([1, 2, 3, 4].map(row));
  let ops: ReturnType<typeof useListOperations> | null = null;
  function Page() {
    const value = useListOperations({ rows: shown, selection: NO_SELECTION, setSelection: () => undefined, inUseId: null, reloadAll: () => undefined });
    useEffect(() => void (ops = value));
    return null;
  }
  const root = createRoot(document.createElement("div"));
  await act(async () => root.render(<Page />));
  await act(async () => ops!.setDeleteTargets(targets));
  await act(async () => ops!.confirmDelete());
  act(() => root.unmount());
  return store.toasts;
}

describe("a delete of rows already gone", () => {
  beforeEach(() => {
    store.ids = new Set([1, 2, 3, 4]);
    store.readFails = false;
    store.toasts = [];
  });

  it.each([
    { case: "every row there", outside: [], targets: [2, 3], said: "Đã xoá 2 proxy." },
    { case: "the one row deleted outside", outside: [2], targets: [2], said: "Đã xoá 1 proxy." },
    { case: "some deleted outside", outside: [1, 3], targets: [1, 3, 4], said: "Đã xoá 3 proxy." },
    { case: "a row named twice", outside: [4], targets: [4, 4], said: "Đã xoá 1 proxy." },
  ])("$case", async ({ outside, targets, said }) => {
    for (const id of outside) store.ids.delete(id);
    expect(await deleteShown(targets)).toEqual([said]);
    expect(targets.filter((id) => store.ids.has(id))).toEqual([]);
  });

  it("says the store's own count when the list cannot be read after it", async () => {
    store.ids.delete(2);
    store.readFails = true;
    expect(await deleteShown([2, 3])).toEqual(["Đã xoá 1 proxy."]);
  });
});
