// The dictionary check's rules for one text: each row is a text a careless copy or a slip would produce.
import { describe, expect, it } from "vitest";
// @ts-expect-error a plain script module of the tools folder, without type declarations
import { readDictionary, textProblems } from "../../tools/dictionaryRules.mjs";

const CASES: [locale: string, key: string, text: string, english: string, problem: string][] = [
  ["de", "common.save", "Speichern", "Save", ""],
  ["de", "common.save", "Save", "Save", "equals the English text"],
  ["de", "proxies.col.server", "Server", "Server", ""],
  ["fr", "proxies.col.server", "Server", "Server", "equals the English text"],
  ["de", "app.name", "ZEVRIN Kavrel", "ZEVRIN Kavrel", ""],
  ["de", "common.save", " ", "Save", "is empty"],
  ["ja", "common.save", "保存", "Save", ""],
  ["ja", "nav.home", "ホーム", "Home", ""],
  ["ja", "common.save", "Save", "Save", "no letter in its script"],
  ["ru", "common.save", "Save it", "Save", "no letter in its script"],
  ["ru", "home.kill.on", "Kill switch: включён", "Kill switch: on", ""],
  ["ru", "home.kill.on", "Kill switch: on", "Kill switch: on", "no letter in its script"],
  ["ru", "proxies.count", "{count} прокси", "{count} {count|proxy|proxies}", ""],
  ["uk", "common.save", "Зберегти", "Save", ""],
  ["el", "common.save", "Αποθήκευσe", "Save", "a word mixing Latin letters into its script"],
  ["hi", "common.save", "सहेजें", "Save", ""],
  ["mr", "common.save", "जतन करा", "Save", ""],
  ["ar", "proxies.connectTo", "الاتصال بـ {name}", "Connect to {name}", ""],
  ["fa", "common.save", "ذخیره", "Save", ""],
  ["he", "common.save", "حفظ", "Save", "letters outside its script"],
  ["th", "common.save", "บันทึก", "Save", ""],
  ["zh_CN", "common.save", "保存", "Save", ""],
  ["ko", "common.save", "保存", "Save", "letters outside its script"],
  ["am", "import.password", "password", "password", ""],
  ["de", "ip.copied", "IP kopiert.", "Copied IP {ip}.", "has placeholders {}, English has {ip}"],
  ["de", "ip.copied", "IP {adresse} kopiert.", "Copied IP {ip}.", "has placeholders {adresse}, English has {ip}"],
  ["de", "import.lines", "{count} {count|Zeile|Zeilen}", "{count} {count|line|lines}", ""],
  ["de", "import.lines", "{count} {n|Zeile|Zeilen}", "{count} {count|line|lines}", "a plural on {n}"],
  ["de", "import.lines", "{count} {count|Zeilen}", "{count} {count|line|lines}", "a plural with one form"],
  ["de", "import.lines", "{count} {count|a|b|c}", "{count} {count|line|lines}", "more than two plural forms"],
];

describe("dictionary text rules", () => {
  it.each(CASES)("%s %s %j", (locale, key, text, english, problem) => {
    const found: string[] = textProblems(locale, key, text, english);
    if (problem === "") expect(found).toEqual([]);
    else expect(found.join(" | ")).toContain(problem);
  });
});

// The reader of a dictionary module: each row is an entry as TypeScript may write it (a formatter picks single quotes
// for a text holding a straight "), and the text it must give, or the error for what is not one plain string.
const MODULE = (body: string) => `// The app's "texts".\nconst dictionary: Readonly<Record<string, string>> = {\n${body}\n};\n\nexport default dictionary;\n`;
const READS: [form: string, entry: string, text: string | Error][] = [
  ["double quotes", String.raw`  "a.b": "Save",`, "Save"],
  ["double quotes, escaped quote", String.raw`  "a.b": "choose the \"IP\" type",`, 'choose the "IP" type'],
  ["single quotes", String.raw`  'a.b': 'choose the "IP" type',`, 'choose the "IP" type'],
  ["single quotes, escaped apostrophe", String.raw`  "a.b": 'Couldn\'t read "{name}"',`, `Couldn't read "{name}"`],
  ["text on the next line", '  "a.b":\n    "Save",', "Save"],
  ["last entry, no comma", String.raw`  "a.b": 'Save'`, "Save"],
  ["escapes", String.raw`  "a.b": "\u00e9\u{1F600}\x41\t\\\0\/",`, "é😀A\t\\\0/"],
  ["line continuation", '  "a.b": "one \\\n two",', "one  two"],
  ["template", "  \"a.b\": `Save`,", new Error("a.b: its text is not one plain string")],
  ["sum", String.raw`  "a.b": "Sa" + "ve",`, new Error("a.b: its text is not one plain string")],
  ["key twice", String.raw`  "a.b": "Save",` + "\n" + String.raw`  'a.b': "Keep",`, new Error("a.b twice")],
  ["string left open", String.raw`  "a.b": "Save,`, new Error("a string left open")],
  ["octal escape", String.raw`  "a.b": "\1",`, new Error("bad escape \\1")],
];

describe("dictionary reader", () => {
  it.each(READS)("%s", (_form, entry, text) => {
    const read = () => readDictionary(MODULE(entry)) as Map<string, string>;
    if (text instanceof Error) expect(read).toThrow(text.message);
    else expect([...read()]).toEqual([["a.b", text]]);
  });
});
