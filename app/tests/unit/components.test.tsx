import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { Button } from "../../src/components/Button";
import { Dialog } from "../../src/components/Dialog";
import { Flag } from "../../src/components/Flag";
import { Skeleton } from "../../src/components/states";

let root: Root;
let el: HTMLDivElement;
const render = (node: React.ReactNode) => act(async () => root.render(node));

beforeAll(() => {
  // jsdom has no modal dialogs; the component only needs them to open and close.
  HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) {
    this.removeAttribute("open");
  };
});

beforeEach(() => {
  el = document.createElement("div");
  document.body.appendChild(el);
  root = createRoot(el);
});

afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  vi.useRealTimers();
});

function setReducedMotion(reduce: boolean) {
  window.matchMedia = ((query: string) => ({ matches: reduce && query.includes("reduce") })) as typeof window.matchMedia;
}

describe("Dialog", () => {
  it.each([
    [false, 1],
    [true, 0],
  ])("busy=%s: Escape and a backdrop click call onClose %i times each", async (busy, calls) => {
    const onClose = vi.fn();
    await render(<Dialog open title="T" onClose={onClose} busy={busy}>body</Dialog>);
    const dialog = el.querySelector("dialog")!;
    await act(async () => {
      dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(onClose).toHaveBeenCalledTimes(calls);
    await act(async () => {
      dialog.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 5000, clientY: 5000 }));
    });
    expect(onClose).toHaveBeenCalledTimes(calls * 2);
    expect(dialog.getAttribute("aria-labelledby")).toMatch(/^dlg-[0-9a-z]+$/);
  });

  it("plays the exit before leaving, and leaves at once under reduced motion", async () => {
    vi.useFakeTimers();
    setReducedMotion(false);
    await render(<Dialog open title="T" onClose={() => undefined} />);
    await render(<Dialog open={false} title="T" onClose={() => undefined} />);
    expect(el.querySelector("dialog.is-closing")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(180));
    expect(el.querySelector("dialog")).toBeNull();

    setReducedMotion(true);
    await render(<Dialog open title="T" onClose={() => undefined} />);
    await render(<Dialog open={false} title="T" onClose={() => undefined} />);
    await act(async () => vi.advanceTimersByTime(0));
    expect(el.querySelector("dialog")).toBeNull();
  });
});

describe("small components", () => {
  it("builds button classes and titles", async () => {
    await render(<Button variant="danger" small collapse="toolbar" label="Xoá" icon="delete" busy />);
    const b = el.querySelector("button")!;
    expect(b.className).toBe("btn btn--danger btn--small btn--collapse-toolbar");
    expect(b.title).toBe("Xoá");
    expect(b.getAttribute("aria-busy")).toBe("true");
    expect(b.querySelector(".spinner")).not.toBeNull();
  });

  it.each([
    [" vn ", true, "/flags/vn.svg", "VN"],
    ["zz", true, null, "ZZ"],
    ["zz", false, undefined, undefined],
  ])("flag %j withCode=%s", async (code, withCode, src, text) => {
    await render(<Flag code={code} withCode={withCode} />);
    const box = el.querySelector(".flag-code");
    if (src === undefined) return expect(box).toBeNull();
    expect(box?.querySelector("img")?.getAttribute("src") ?? null).toBe(src);
    expect(box?.textContent).toBe(text);
  });

  it("draws six skeleton rows by default", async () => {
    await render(<Skeleton />);
    const widths = [...el.querySelectorAll<HTMLElement>(".skeleton__row")].map((r) => r.style.width);
    expect(widths).toEqual(["92%", "79%", "66%", "83%", "70%", "87%"]);
  });
});

describe("outside text", () => {
  function files(dir: string): string[] {
    return readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      return statSync(path).isDirectory() ? files(path) : [path];
    });
  }

  it("is never written into the page as markup", () => {
    const offenders = files(join(__dirname, "../../src")).filter((f) =>
      /dangerouslySetInnerHTML|\.innerHTML\s*=|insertAdjacentHTML|outerHTML\s*=/.test(readFileSync(f, "utf8")),
    );
    expect(offenders).toEqual([]);
  });

  it("shows markup characters literally", async () => {
    await render(<Button label={'<b>đậm</b> & "x"'} />);
    expect(el.querySelector(".btn__label")?.textContent).toBe('<b>đậm</b> & "x"');
    expect(el.querySelector("b")).toBeNull();
  });
});
