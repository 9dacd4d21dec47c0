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

it("tells the progress of its own event while the call runs, and forgets it once it answers", async () => {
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

  let answer: (v: string) => void = () => undefined;
  let result: Promise<string> | undefined;
  await act(async () => {
    result = value!.withProgress(() => new Promise<string>((resolve) => (answer = resolve)));
  });
  expect(handlers.has("backup-progress")).toBe(true);
  await act(async () => handlers.get("backup-progress")!({ done: 5, total: 9 }));
  expect(value!.progress).toEqual({ done: 5, total: 9 });
  // A payload that is not a count is passed over.
  await act(async () => handlers.get("backup-progress")!({ done: "x", total: 9 }));
  expect(value!.progress).toEqual({ done: 5, total: 9 });
  // Work told in parts names the part its counts are of.
  await act(async () => handlers.get("backup-progress")!({ phase: "file", done: 7, total: 8 }));
  expect(value!.progress).toEqual({ phase: "file", done: 7, total: 8 });

  await act(async () => answer("ok"));
  expect(await result).toBe("ok");
  expect(value!.progress).toBeNull();
  expect(handlers.has("backup-progress")).toBe(false);
  root.unmount();
});
