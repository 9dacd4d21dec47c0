// Checks every dictionary against English: every English key present (the ten keys of Vietnamese and English only
// aside), no unknown keys, no empty text, the same placeholder names, two-form plurals on a name the English text
// uses, the fixed product names, and what a copy of English would pass: every text written in its language's script
// and no text equal to the English one outside a small list of product names and technical words.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { readDictionary, textProblems } from "./dictionaryRules.mjs";

const dir = join(dirname(fileURLToPath(import.meta.url)), "../src/i18n");
const ONLY_VI_EN = new Set([
  "backup.savedAndroid", "home.vpnPermission", "lock.noteAndroid", "lockSet.noteAndroid", "settings.killAndroidHint",
  "settings.openVpnSettings", "settings.themeHintAndroid", "update.handedOff", "update.opening", "update.warningAndroid",
]);
const NOT_DICTIONARIES = new Set(["languages.ts", "runtime.ts", "loaders.ts", "react.tsx"]);

function read(file) {
  try {
    return readDictionary(readFileSync(join(dir, file), "utf8"));
  } catch (e) {
    throw new Error(`${file}: ${e.message}`, { cause: e });
  }
}

const en = read("en.ts");
const problems = [];
const files = readdirSync(dir).filter((f) => /\.ts$/.test(f) && !NOT_DICTIONARIES.has(f) && f !== "en.ts");
if (files.length !== 50) problems.push(`expected 50 dictionaries besides English, found ${files.length}`);
for (const file of files) {
  const locale = file.replace(/\.ts$/, "");
  const dict = read(file);
  for (const [key, text] of dict) {
    if (!en.has(key)) problems.push(`${locale}: unknown key ${key}`);
    else problems.push(...textProblems(locale, key, text, en.get(key)).map((p) => `${locale}: ${p}`));
    if (locale !== "vi" && ONLY_VI_EN.has(key)) problems.push(`${locale}: ${key} belongs to Vietnamese and English only`);
  }
  if (dict.get("app.name") !== "ZEVRIN Kavrel" || dict.get("app.shortName") !== "Kavrel")
    problems.push(`${locale}: the product name must read ZEVRIN Kavrel / Kavrel`);
  const missing = [...en.keys()].filter((k) => !dict.has(k) && (locale === "vi" || !ONLY_VI_EN.has(k)));
  if (missing.length) problems.push(`${locale}: missing ${missing.join(", ")}`);
}
for (const key of en.keys()) if (!/^[a-zA-Z]+(\.[a-zA-Z0-9]+){1,2}$/.test(key)) problems.push(`en: key ${key} is not dotted`);

console.log(`dictionaries: ${files.length + 1} checked against ${en.size} English keys`);
if (problems.length) {
  for (const p of problems) console.error("  " + p);
  process.exit(1);
}
