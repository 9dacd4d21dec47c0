import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isLanguageSetting, pickFromBrowser, resolveSetting, urlLanguage } from "../../src/i18n/languages";

describe("resolving the browser's languages", () => {
  it.each([
    [["pt"], "pt_BR"],
    [["pt-PT"], "pt_PT"],
    [["pt-AO"], "pt_BR"],
    [["nb-NO"], "no"],
    [["tl"], "fil"],
    [["iw-IL"], "he"],
    [["zh-HK"], "zh_TW"],
    [["zh-Hant"], "zh_TW"],
    [["zh-SG"], "zh_CN"],
    [["zh_tw"], "zh_TW"],
    [["es-419"], "es"],
    [["en-US"], "en"],
    [["xx", "de-AT"], "de"],
    [["xx"], "en"],
    [["zh-HK", "en"], "zh_TW"],
    [[" ", "vi-VN"], "vi"],
    [[], "en"],
  ])("%j gives %s", (languages, expected) => {
    expect(pickFromBrowser(languages)).toBe(expected);
  });

  it("falls back to the single browser language, then to English", () => {
    expect(pickFromBrowser([], "fr-CA")).toBe("fr");
    expect(pickFromBrowser(undefined, undefined)).toBe("en");
  });

  it("keeps table settings and resolves everything else", () => {
    const nav = { languages: ["de-DE"], language: "de-DE" };
    expect(resolveSetting("pt_BR", nav)).toBe("pt_BR");
    expect(resolveSetting("auto", nav)).toBe("de");
    expect(resolveSetting("pt-BR", nav)).toBe("de");
    expect(resolveSetting("", nav)).toBe("de");
  });

  it("accepts only auto and exact setting values", () => {
    expect(["auto", "vi", "pt_BR", "zh_TW"].every(isLanguageSetting)).toBe(true);
    expect(["pt-BR", "VI", "", null, 3].some(isLanguageSetting)).toBe(false);
    expect(urlLanguage("?lang=ar")).toBe("ar");
    expect(urlLanguage("?lang=xx")).toBe("vi");
    expect(urlLanguage("")).toBe("vi");
  });
});

describe("translate", async () => {
  const { translate } = await import("../../src/i18n/runtime");
  it.each([
    ["en", "common.days", { count: 1 }, "1 day"],
    ["en", "common.days", { count: "1" }, "1 day"],
    ["en", "common.days", { count: 2 }, "2 days"],
    ["en", "common.days", { count: "1,000" }, "1,000 days"],
    ["en", "common.days", {}, "{count} days"],
    ["vi", "common.days", { count: 1 }, "1 ngày"],
    ["en", "ip.copyLabel", { ip: "{count}" }, "Copy IP {count}"],
    ["en", "toast.openFailed", { error: "<b>x</b>" }, "Could not open the link: <b>x</b>"],
    ["de", "state.connected", {}, "Connected"],
    ["en", "no.such.key", {}, "no.such.key"],
    ["en", "lock.wrongLeft", { count: 1 }, "Wrong password. 1 attempt left before you have to wait."],
  ])("%s %s %j", (locale, key, params, expected) => {
    expect(translate(locale, key, params)).toBe(expected);
  });
});

describe("setLanguage", () => {
  beforeEach(() => {
    vi.resetModules();
    localStorage.clear();
    document.documentElement.removeAttribute("dir");
  });
  afterEach(() => vi.doUnmock("../../src/i18n/loaders"));

  async function runtimeWith(loaders: Record<string, () => Promise<{ default: Record<string, string> }>>) {
    vi.doMock("../../src/i18n/loaders", () => ({ loaders }));
    return import("../../src/i18n/runtime");
  }

  it("sets lang and dir, and stores the raw setting", async () => {
    const rt = await runtimeWith({ he: async () => ({ default: { "nav.home": "בית" } }), de: async () => ({ default: {} }) });
    await rt.setLanguage("he");
    expect(document.documentElement.getAttribute("dir")).toBe("rtl");
    expect(document.documentElement.getAttribute("lang")).toBe("he");
    expect(rt.translateNow("nav.home")).toBe("בית");
    await rt.setLanguage("de");
    expect(document.documentElement.getAttribute("dir")).toBe("ltr");
    expect(localStorage.getItem("kavrel.lang")).toBe("de");
  });

  it("lets a later request win over a slower earlier one, and caches the late dictionary", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const fa = vi.fn(async () => {
      await gate;
      return { default: { "nav.home": "خانه" } };
    });
    const rt = await runtimeWith({ fa });
    const slow = rt.setLanguage("fa");
    await rt.setLanguage("vi");
    release();
    await slow;
    expect(rt.currentLanguage()).toBe("vi");
    await rt.setLanguage("fa");
    expect(rt.currentLanguage()).toBe("fa");
    expect(fa).toHaveBeenCalledTimes(1);
  });

  it("shows English when a module fails to load, keeping the requested setting", async () => {
    const rt = await runtimeWith({ ko: () => Promise.reject(new Error("offline")) });
    const heard = vi.fn();
    rt.onLanguageChange(heard);
    await rt.setLanguage("ko");
    expect(rt.currentLanguage()).toBe("en");
    expect(localStorage.getItem("kavrel.lang")).toBe("ko");
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it("starts from the stored setting, else auto", async () => {
    const rt = await runtimeWith({});
    localStorage.setItem("kavrel.lang", "en");
    await rt.initLanguage();
    expect(rt.currentLanguage()).toBe("en");
    await rt.initLanguage("vi");
    expect(rt.currentLanguage()).toBe("vi");
  });
});

describe("a text made now keeps its language", () => {
  it("translateNow uses the language current at the call", async () => {
    vi.resetModules();
    const rt = await import("../../src/i18n/runtime");
    await rt.setLanguage("en");
    const made = rt.translateNow("toast.checkCancelled");
    await rt.setLanguage("vi");
    expect(made).toBe("Proxy check cancelled.");
    expect(rt.translateNow("toast.checkCancelled")).toBe("Đã huỷ kiểm tra proxy.");
  });
});
