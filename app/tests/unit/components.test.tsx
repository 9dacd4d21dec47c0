import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { Breakable } from "../../src/components/Breakable";
import { Button } from "../../src/components/Button";
import { Dialog } from "../../src/components/Dialog";
import { Flag } from "../../src/components/Flag";
import { ProgressLine } from "../../src/components/ProgressLine";
import { AnnounceProvider } from "../../src/frame/Announcer";
import { useLeaveTransition } from "../../src/components/motion";
import { Skeleton } from "../../src/components/states";
import { DeleteDialog } from "../../src/pages/proxies/DeleteDialogs";
import { useLive, type Live } from "../../src/state/useLive";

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

describe("opening and leaving", () => {
  it("a dialog opened again while it closes stays open", async () => {
    vi.useFakeTimers();
    setReducedMotion(false);
    await render(<Dialog open title="T" onClose={() => undefined} />);
    await render(<Dialog open={false} title="T" onClose={() => undefined} />);
    await render(<Dialog open title="T" onClose={() => undefined} />);
    await act(async () => vi.advanceTimersByTime(500));
    expect(el.querySelector("dialog")?.className).toBe("dialog");
  });

  function Shown({ value }: { value: string | null }) {
    const { shown, leaving } = useLeaveTransition(value);
    return <p>{`${shown}${leaving ? " leaving" : ""}`}</p>;
  }

  it.each([
    ["nothing shown: the value shows at once", [null, "a"], 0, "a"],
    ["a new value waits for the exit", ["a", "b"], 0, "a leaving"],
    ["after the exit the new value shows", ["a", "b"], 180, "b"],
    ["back to the shown value before the exit ends", ["a", "b", "a"], 0, "a"],
    ["a further change restarts the exit towards it", ["a", "b", "c"], 180, "c"],
  ] as const)("%s", async (_, values, ms, text) => {
    vi.useFakeTimers();
    setReducedMotion(false);
    for (const value of values) await render(<Shown value={value} />);
    await act(async () => vi.advanceTimersByTime(ms));
    expect(el.textContent).toBe(text);
  });
});

describe("late answers", () => {
  let live: Live;
  function Probe() {
    const value = useLive();
    useEffect(() => {
      live = value;
    });
    return null;
  }
  const deferred = () => {
    let settle!: { resolve: (v: string) => void; reject: (e: unknown) => void };
    const promise = new Promise<string>((resolve, reject) => (settle = { resolve, reject }));
    return { promise, ...settle };
  };
  /** Starts the calls in order, settles them in the given order (and unmounts first when asked), and tells what
   * each one handed on. */
  async function run(calls: { lane?: string; fails?: boolean }[], order: number[], steps: { unmount?: boolean; drop?: string } = {}) {
    await render(<Probe />);
    const seen: string[] = calls.map(() => "dropped");
    const pending = calls.map((c, i) => {
      const d = deferred();
      live(d.promise, c.lane).then((v) => (seen[i] = v), (e: unknown) => (seen[i] = `failed ${e}`));
      return { d, fails: c.fails };
    });
    if (steps.drop) live.drop(steps.drop);
    if (steps.unmount) await act(async () => root.unmount());
    for (const i of order) {
      if (pending[i].fails) pending[i].d.reject(`#${i}`);
      else pending[i].d.resolve(`#${i}`);
    }
    await act(async () => undefined);
    if (steps.unmount) root = createRoot(el);
    return seen;
  }

  it.each([
    ["an answer while shown is handed on", [{}], [0], {}, ["#0"]],
    ["a failure while shown is handed on", [{ fails: true }], [0], {}, ["failed #0"]],
    ["an answer after the component has gone is dropped", [{}], [0], { unmount: true }, ["dropped"]],
    ["within a lane only the newest call counts", [{ lane: "a" }, { lane: "a" }], [1, 0], {}, ["dropped", "#1"]],
    ["lanes do not touch each other", [{ lane: "a" }, { lane: "b" }], [1, 0], {}, ["#0", "#1"]],
    ["calls without a lane all count", [{}, {}], [1, 0], {}, ["#0", "#1"]],
    ["a dropped lane's call is dropped", [{ lane: "a" }], [0], { drop: "a" }, ["dropped"]],
  ] as const)("%s", async (_, calls, order, steps, want) => {
    expect(await run([...calls], [...order], steps)).toEqual(want);
  });
});

describe("the delete confirmation", () => {
  const names = () => ({ names: [], count: 0 });
  const dialog = (busy: boolean, progress: { done: number; total: number } | null) => (
    <DeleteDialog targets={[1, 2]} busy={busy} progress={progress} failure={null} namesOf={names} onClose={() => {}} onConfirm={() => {}} />
  );

  it("shows how far a long delete has come, only while it runs and once told", async () => {
    await render(dialog(true, null));
    expect(el.querySelector(".progress")).toBeNull();
    await render(dialog(true, { done: 250000, total: 1000000 }));
    const status = el.querySelector(".progress")!;
    expect(status.textContent).toContain("250.000 / 1.000.000");
    const bar = status.querySelector("progress")!;
    expect([bar.value, bar.max]).toEqual([250000, 1000000]);
    expect(document.getElementById(bar.getAttribute("aria-labelledby")!)?.textContent).toBe(status.textContent);
    await render(dialog(false, { done: 250000, total: 1000000 }));
    expect(el.querySelector(".progress")).toBeNull();
  });
});

describe("the progress line", () => {
  const said = () => [...el.querySelectorAll("[data-announce] p")].map((p) => p.textContent);
  const line = (progress: { done: number; total: number; phase?: string }, key = "backup.restoring", last = true, inDialog = false) => {
    const shown = <ProgressLine textKey={key} progress={progress} last={last} />;
    return <AnnounceProvider>{inDialog ? <dialog open>{shown}</dialog> : shown}</AnnounceProvider>;
  };

  it("is said when it appears and at the end of the work, not at each step nor at the end of an earlier part", async () => {
    await render(line({ done: 0, total: 400 }, "backup.readingFile", false));
    await render(line({ done: 400, total: 400 }, "backup.readingFile", false));
    await render(line({ done: 10, total: 3000 }));
    await render(line({ done: 2990, total: 3000 }));
    expect(said()).toEqual(["Đang đọc và kiểm tra tệp sao lưu…"]);
    await render(line({ done: 3000, total: 3000 }));
    await render(line({ done: 3000, total: 3000 }));
    expect(said()).toEqual(["Đang đọc và kiểm tra tệp sao lưu…", "Đang khôi phục 3.000 / 3.000"]);
    // Not a live region: its steps are not read out as they change.
    expect(el.querySelector(".progress")!.closest("[role=status], [aria-live]")).toBeNull();
  });

  it.each([
    ["a restore's saving, without a count", { done: 0, total: 0, phase: "saving" }],
    ["a delete's saving, its rows all gone through", { done: 7, total: 7, phase: "saving" }],
  ])("names %s with a bar that moves, not a full one standing still, and is said as the end", async (_, progress) => {
    await render(line({ done: 3, total: 7 }, "backup.restoring", false));
    await render(line(progress, "settings.saving", true));
    const bar = el.querySelector("progress")!;
    expect(bar.hasAttribute("value")).toBe(false);
    expect(el.querySelector(".progress__text")!.textContent).toBe("Đang lưu…");
    expect(said()).toEqual(["Đang khôi phục 3 / 7", "Đang lưu…"]);
  });

  it("is said once when it first shows at its end, and not at all inside a modal dialog", async () => {
    await render(line({ done: 5, total: 5 }));
    await render(line({ done: 5, total: 5 }));
    expect(said()).toEqual(["Đang khôi phục 5 / 5"]);
    await act(async () => root.unmount());
    root = createRoot(el);
    await render(line({ done: 0, total: 5 }, "proxies.deleting", true, true));
    await render(line({ done: 5, total: 5 }, "proxies.deleting", true, true));
    expect(said()).toEqual([]);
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

  it.each([
    ["10.0.0.1:1080", "10.|0.|0.|1|:1080", null],
    ["[2001:db8:85a3::8a2e:370:7334]:443", "[2001:db8:85a3::8a2e:370:7334]|:443", "[2001:db8:85a3::8a2e:370:7334]"],
    ["2001:db8::1", "2001|:db8|:|:1", null],
    ["ví-dụ.vn/a", "ví-|dụ.|vn/|a", null],
  ])("breaks %j only between its parts", async (text, parts, whole) => {
    await render(<Breakable text={text} />);
    expect(el.innerHTML.replace(/<span class="nowrap">|<\/span>/g, "").split("<wbr>").join("|")).toBe(parts);
    expect(el.querySelector(".nowrap")?.textContent ?? null).toBe(whole);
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
