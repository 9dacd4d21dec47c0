// The Vietnamese and English dictionaries hold, word for word, the texts fixed for the screens (quoted-texts.json);
// where the Linux build names its own facilities instead of Windows', the table's "linux" entry says what reads
// there and why.
import { describe, expect, it } from "vitest";
import { en } from "../../src/i18n/en";
import { vi } from "../../src/i18n/vi";
import table from "./quoted-texts.json";

type Texts = { vi?: string; en?: string };
const texts: Record<string, Texts> = table.texts;
const linux: Record<string, Texts & { why: string }> = table.linux;
const DICTIONARIES = { vi, en } as const;

const cases = Object.entries(texts).flatMap(([key, quoted]) =>
  (["vi", "en"] as const).flatMap((lang) => {
    const want = linux[key]?.[lang] ?? quoted[lang];
    return want === undefined ? [] : [[lang, key, want] as const];
  }),
);

describe("quoted texts", () => {
  it.each(cases)("%s %s", (lang, key, want) => {
    expect(DICTIONARIES[lang][key]).toBe(want);
  });

  it.each(Object.entries(linux))("the Linux wording of %s replaces a quoted text", (key, entry) => {
    expect(texts[key]).toBeDefined();
    expect(entry.why).not.toBe("");
    for (const lang of ["vi", "en"] as const) expect(entry[lang]).not.toBe(texts[key][lang]);
  });
});
