import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import type { Settings } from "../../src/bridge/types";
import { useShownSettings } from "../../src/pages/settings/useShownSettings";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const SAVED = { dns: "cloudflare", rotateMinutes: 10, bypassLan: true } as Settings;

/** A settings page reduced to what it shows, over saves the test answers one by one. */
async function mount() {
  const saves: { patch: Partial<Settings>; answer: (ok: boolean) => void }[] = [];
  const save = (patch: Partial<Settings>) => new Promise<boolean>((answer) => saves.push({ patch, answer }));
  const seen: { shown: Settings; change: ReturnType<typeof useShownSettings>["change"] }[] = [];
  function Page({ saved }: { saved: Settings }) {
    const { shown, change } = useShownSettings(save);
    seen.push({ shown: shown(saved), change });
    return null;
  }
  const root = createRoot(document.createElement("div"));
  let saved = SAVED;
  const draw = (next: Settings) => act(async () => root.render(<Page saved={(saved = next)} />));
  await draw(saved);
  const now = () => seen.at(-1)!.shown;
  const change = <K extends keyof Settings>(key: K, value: Settings[K]) => {
    let done!: Promise<boolean>;
    void act(() => {
      done = seen.at(-1)!.change(key, value);
    });
    return done;
  };
  /** Answers the save at index; a success stores its patch, as the app state does before it answers. */
  const answer = async (index: number, ok: boolean) => {
    if (ok) await draw({ ...saved, ...saves[index].patch });
    await act(async () => saves[index].answer(ok));
  };
  return { now, change, answer, saves };
}

describe("settings shown while they save", () => {
  it("shows a change at once, keeps it once saved and takes it off when its save fails", async () => {
    const page = await mount();
    const lan = page.change("bypassLan", false);
    expect(page.now().bypassLan).toBe(false);
    expect(page.saves.map((s) => s.patch)).toEqual([{ bypassLan: false }]);
    await page.answer(0, true);
    expect(await lan).toBe(true);
    expect(page.now().bypassLan).toBe(false);

    const dns = page.change("dns", "quad9");
    expect(page.now().dns).toBe("quad9");
    await page.answer(1, false);
    expect(await dns).toBe(false);
    expect(page.now().dns).toBe("cloudflare");
  });

  it("keeps a later change of the same key shown until its own save answers", async () => {
    const page = await mount();
    void page.change("rotateMinutes", 20);
    void page.change("rotateMinutes", 30);
    await page.answer(0, true);
    expect(page.now().rotateMinutes).toBe(30);
    await page.answer(1, false);
    expect(page.now().rotateMinutes).toBe(20);
  });
});
