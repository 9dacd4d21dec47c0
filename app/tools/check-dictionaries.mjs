// Checks every dictionary against English: every English key present (the ten keys of Vietnamese and English only
// aside), no unknown keys, no empty text, the same placeholder names, two-form plurals on a name the English text
// uses, the fixed product names, and what a copy of English would pass: every text written in its language's script
// and no text equal to the English one outside a small list of product names and technical words.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const dir = join(dirname(fileURLToPath(import.meta.url)), "../src/i18n");
const ONLY_VI_EN = new Set([
  "backup.savedAndroid", "home.vpnPermission", "lock.noteAndroid", "lockSet.noteAndroid", "settings.killAndroidHint",
  "settings.openVpnSettings", "settings.themeHintAndroid", "update.handedOff", "update.opening", "update.warningAndroid",
]);
const NOT_DICTIONARIES = new Set(["languages.ts", "runtime.ts", "loaders.ts", "react.tsx"]);

function read(file) {
  const text = readFileSync(join(dir, file), "utf8");
  const entries = new Map();
  for (const m of text.matchAll(/"([A-Za-z0-9_.]+)":\s*("(?:[^"\\\n]|\\.)*")/g)) {
    if (entries.has(m[1])) throw new Error(`${file}: ${m[1]} twice`);
    entries.set(m[1], JSON.parse(m[2]));
  }
  return entries;
}

// The script each language's letters are written in; Latin letters are also allowed in non-Latin texts for the
// technical words below.
const SCRIPTS = {
  ar: "Arabic", fa: "Arabic", he: "Hebrew", am: "Ethiopic", bn: "Bengali", gu: "Gujarati", hi: "Devanagari",
  mr: "Devanagari", kn: "Kannada", ml: "Malayalam", ta: "Tamil", te: "Telugu", th: "Thai", el: "Greek",
  bg: "Cyrillic", ru: "Cyrillic", sr: "Cyrillic", uk: "Cyrillic", ko: "Hangul", zh_CN: "Han", zh_TW: "Han",
  ja: "Han|Hiragana|Katakana",
};
const scriptOf = (locale) => new RegExp(`[${(SCRIPTS[locale] ?? "Latin").split("|").map((s) => `\\p{Script_Extensions=${s}}`).join("")}]`, "u");
// Product names, protocols and units: written the same in every language, removed before the script is read.
const TECHNICAL =
  /\b(ZEVRIN|Kavrel|sing-box|Clash|WireGuard|Shadowsocks|VMess|VLESS|Trojan|Hysteria2?|TUIC|SOCKS5?|HTTPS?|TUN|VPN|DNS|IPv4|IPv6|IP|URL|Kill [Ss]witch|JSON|TCP|UDP|ID|ms|MB|KB|GB|PAC|Windows|Linux|Android|WebRTC|ISP|UTC|OK|CSV|TXT|YAML|QR|user|pass|host|port)\b/g;
// Keys whose text may equal the English one: product names and technical words.
const SAME_AS_ENGLISH = new Set([
  "app.name", "app.shortName", "mode.tun", "proxies.col.exitIp", "pf.port", "import.ex.plain", "import.ex.plainAuth",
  "import.ex.authPlain", "import.ex.link", "import.password", "import.ex.wireguard", "import.ex.subscription", "import.ex.clash",
]);
// Example values typed into a proxy line: plain ASCII in every language.
const ASCII_VALUES = new Set(["import.password", "import.ex.plain", "import.ex.plainAuth", "import.ex.authPlain"]);
// Words spelt as in English that are that language's own word for the same thing.
const SHARED_WORDS = {
  ca: ["Proxies", "Mode: …", "{count} {count|proxy|proxies}", "Errors"],
  cs: ["Import", "Server"],
  da: ["Download", "Upload", "Server", "Note", "Type"],
  de: ["Import", "Download", "Upload", "Server", "Name"],
  es: ["Proxies", "{count} {count|proxy|proxies}"],
  et: ["Import", "Server"],
  fil: ["Home", "Import", "Password", "Mode: …", "Download", "Upload", "Server"],
  fr: ["Actions", "Pages", "Note", "Type"],
  hu: ["Import"],
  id: ["Mode: …", "Server"],
  it: ["Home", "Password", "Download", "Upload", "Server"],
  ms: ["Import"],
  nl: ["Download", "Upload", "Server", "Type"],
  no: ["Server", "Type"],
  pl: ["Import"],
  pt_BR: ["Proxies", "Download", "Upload", "{count} {count|proxy|proxies}"],
  pt_PT: ["Proxies", "Download", "Upload", "{count} {count|proxy|proxies}"],
  ro: ["Import", "Server"],
  sk: ["Import", "Server"],
  sv: ["Server"],
};
const lettersOf = (text) =>
  text.replace(/\{[A-Za-z0-9_]+\}/g, "").replace(/\{[A-Za-z0-9_]+\|/g, "|").replace(/[a-z]+:\/\/\S+/gi, "").replace(TECHNICAL, "");

function scriptProblem(locale, text) {
  const letters = [...lettersOf(text)].filter((c) => /\p{L}/u.test(c));
  const own = scriptOf(locale);
  const foreign = letters.filter((c) => !own.test(c) && !(SCRIPTS[locale] && /\p{Script=Latin}/u.test(c)));
  if (foreign.length) return `letters outside its script: ${[...new Set(foreign)].join("")}`;
  if (SCRIPTS[locale] && letters.length && !letters.some((c) => own.test(c))) return "no letter in its script";
  return "";
}

function pluralNames(text) {
  return [...text.matchAll(/\{([A-Za-z0-9_]+)\|/g)].map((m) => m[1]);
}

function names(text) {
  const plurals = [...text.matchAll(/\{([A-Za-z0-9_]+)\|[^|}]*\|[^}]*\}/g)].map((m) => m[1]);
  const placeholders = [...text.replace(/\{[A-Za-z0-9_]+\|[^|}]*\|[^}]*\}/g, "").matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]);
  return [...new Set(placeholders)].sort().join(",");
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
    else if (names(text) !== names(en.get(key)))
      problems.push(`${locale}: ${key} has placeholders {${names(text)}}, English has {${names(en.get(key))}}`);
    if (text.trim() === "") problems.push(`${locale}: ${key} is empty`);
    const known = new Set([...names(en.get(key) ?? "").split(","), ...pluralNames(en.get(key) ?? "")]);
    for (const p of pluralNames(text)) if (!known.has(p)) problems.push(`${locale}: ${key} has a plural on {${p}}, which English does not use`);
    if (/\{[A-Za-z0-9_]+\|[^|}]*\}/.test(text)) problems.push(`${locale}: ${key} has a plural with one form`);
    const wrongScript = ASCII_VALUES.has(key) ? "" : scriptProblem(locale, text);
    if (wrongScript) problems.push(`${locale}: ${key} has ${wrongScript}: ${JSON.stringify(text)}`);
    if (locale !== "vi" && text === en.get(key) && !SAME_AS_ENGLISH.has(key) && !SHARED_WORDS[locale]?.includes(text) && /\p{L}/u.test(lettersOf(text)))
      problems.push(`${locale}: ${key} equals the English text ${JSON.stringify(text)}`);
    if (locale !== "vi" && ONLY_VI_EN.has(key)) problems.push(`${locale}: ${key} belongs to Vietnamese and English only`);
    if (locale !== "vi" && /\{[A-Za-z0-9_]+\|[^|}]*\|[^|}]*\|/.test(text)) problems.push(`${locale}: ${key} has more than two plural forms`);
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
