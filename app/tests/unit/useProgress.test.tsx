import { act, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";

// Events are pushed by the test through the bridge's listener.
const handlers = new Map<string, (payload: unknown) => void>();
vi.mock("../../src/bridge/bridge", async (original) => ({
  ...(await original<typeof import("../../src/bridge/bridge")>()),
  listenEvent: (name: string, handler: (payload: unknown) => void) => {
    handlers.set(name, handler);
    return () => handlers.delete(name);
  },
}));

const { useProgress } = await import("../../src/state/useProgress");
type Value = ReturnType<typeof useProgress>;

// The hook rendered once; `current()` reads what it gave at its last render.
async function mountProbe() {
  let value: Value | undefined;
  function Probe() {
    const v = useProgress("backup-progress");
    useEffect(() => {
      value = v;
    });
    return null;
  }
  const root = createRoot(document.createElement("div"));
  await act(async () => root.render(<Probe />));
  return { root, current: () => value! };
}

it("tells the progress of its own event while the call runs, and forgets it once it answers", async () => {
  const { root, current } = await mountProbe();

  let answer: (v: string) => void = () => undefined;
  let result: Promise<string> | undefined;
  await act(async () => {
    result = current().withProgress(() => new Promise<string>((resolve) => (answer = resolve)));
  });
  expect(handlers.has("backup-progress")).toBe(true);
  await act(async () => handlers.get("backup-progress")!({ done: 5, total: 9 }));
  expect(current().progress).toEqual({ done: 5, total: 9 });
  // A payload that is not a count is passed over.
  await act(async () => handlers.get("backup-progress")!({ done: "x", total: 9 }));
  expect(current().progress).toEqual({ done: 5, total: 9 });
  // Work told in parts names the part its counts are of.
  await act(async () => handlers.get("backup-progress")!({ phase: "file", done: 7, total: 8 }));
  expect(current().progress).toEqual({ phase: "file", done: 7, total: 8 });

  await act(async () => answer("ok"));
  expect(await result).toBe("ok");
  expect(current().progress).toBeNull();
  expect(handlers.has("backup-progress")).toBe(false);
  root.unmount();
});

it("never goes back to an earlier part of the work, and comes back from a wait to the counts", async () => {
  const { root, current } = await mountProbe();
  let answer: (v: string) => void = () => undefined;
  await act(async () => {
    void current().withProgress(() => new Promise<string>((resolve) => (answer = resolve)), { file: 0, proxies: 1, waiting: 1, saving: 2 });
  });
  const told = async (p: object) => act(async () => handlers.get("backup-progress")!(p));
  const steps: [object, object][] = [
    [{ phase: "proxies", done: 8192, total: 120_000 }, { phase: "proxies", done: 8192, total: 120_000 }],
    // An earlier part told late is passed over.
    [{ phase: "file", done: 10, total: 10 }, { phase: "proxies", done: 8192, total: 120_000 }],
    [{ phase: "waiting", done: 0, total: 0 }, { phase: "waiting", done: 0, total: 0 }],
    // The wait over, the counts go on.
    [{ phase: "proxies", done: 16_384, total: 120_000 }, { phase: "proxies", done: 16_384, total: 120_000 }],
    [{ phase: "saving", done: 0, total: 0 }, { phase: "saving", done: 0, total: 0 }],
    [{ phase: "proxies", done: 16_384, total: 120_000 }, { phase: "saving", done: 0, total: 0 }],
    [{ phase: "waiting", done: 0, total: 0 }, { phase: "saving", done: 0, total: 0 }],
  ];
  for (const [sent, shown] of steps) {
    await told(sent);
    expect(current().progress).toEqual(shown);
  }
  await act(async () => answer("ok"));
  root.unmount();
});
