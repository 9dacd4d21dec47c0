import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AnnounceProvider, useAnnounce, useDialogClosed } from "../../src/frame/Announcer";

let root: Root;
let el: HTMLDivElement;
let say: ReturnType<typeof useAnnounce>;
let closed: () => void;

function Hooks() {
  const announce = useAnnounce();
  const dialogClosed = useDialogClosed();
  useEffect(() => {
    say = announce;
    closed = dialogClosed;
  });
  return null;
}

beforeEach(async () => {
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(<AnnounceProvider><Hooks /></AnnounceProvider>));
});

afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  document.querySelectorAll("dialog").forEach((d) => d.remove());
});

const lines = () => [...el.querySelectorAll("[data-announce] p")].map((p) => p.textContent);

describe("lines raised while a modal dialog is open", () => {
  it.each([
    ["each line without a subject waits, in order", [["Đã lưu.", undefined], ["Đã xoá 1 proxy.", undefined]], ["Đã lưu.", "Đã xoá 1 proxy."]],
    ["of the lines about one thing only the newest", [["Đang kết nối…", "conn"], ["Đã lưu.", undefined], ["Đã kết nối", "conn"]],
      ["Đã lưu.", "Đã kết nối"]],
    ["a newer line about another thing keeps the older", [["Đang kết nối…", "conn"], ["Đã xoá 1 proxy.", "delete"]],
      ["Đang kết nối…", "Đã xoá 1 proxy."]],
  ] as const)("%s", async (_, raised, want) => {
    const dialog = document.body.appendChild(document.createElement("dialog"));
    dialog.setAttribute("open", "");
    await act(async () => raised.forEach(([text, about]) => say(text, false, about)));
    expect(lines()).toEqual([]);
    dialog.remove();
    await act(async () => closed());
    expect(lines()).toEqual(want);
  });

  it("says lines at once while no dialog is open, whatever they are about", async () => {
    await act(async () => ["Đang kết nối…", "Đã kết nối"].forEach((text) => say(text, false, "conn")));
    expect(lines()).toEqual(["Đang kết nối…", "Đã kết nối"]);
  });
});
