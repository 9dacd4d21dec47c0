// What each text of a dictionary must satisfy against its English text: no empty text, the same placeholder names,
// two-form plurals on a name the English text uses, the letters of the language's script, and no copy of the English
// text outside a small list of product names, technical words and words the language shares with English.

// The script each language's letters are written in; Latin letters are also allowed in non-Latin texts for the
// technical words below.
export const SCRIPTS = {
  ar: "Arabic", fa: "Arabic", he: "Hebrew", am: "Ethiopic", bn: "Bengali", gu: "Gujarati", hi: "Devanagari",
  mr: "Devanagari", kn: "Kannada", ml: "Malayalam", ta: "Tamil", te: "Telugu", th: "Thai", el: "Greek",
  bg: "Cyrillic", ru: "Cyrillic", sr: "Cyrillic", uk: "Cyrillic", ko: "Hangul", zh_CN: "Han", zh_TW: "Han",
  ja: "Han|Hiragana|Katakana",
};
const scriptOf = (locale) => new RegExp(`[${(SCRIPTS[locale] ?? "Latin").split("|").map((s) => `\\p{Script_Extensions=${s}}`).join("")}]`, "u");
// Product names, protocols and units: written the same in every language, removed before the script is read.
const TECHNICAL =
  /\b(ZEVRIN|Kavrel|sing-box|Clash|WireGuard|Shadowsocks|VMess|VLESS|Trojan|Hysteria2?|TUIC|SOCKS5?|HTTPS?|TUN|VPN|DNS|IPv4|IPv6|IP|URL|Kill [Ss]witch|JSON|TCP|UDP|ID|ms|MB|KB|GB|PAC|Windows|Linux|Android|WebRTC|ISP|UTC|OK|CSV|TXT|YAML|QR|ip|user|pass|host|port)\b/g;
// Keys whose text may equal the English one: product names and technical words.
const SAME_AS_ENGLISH = new Set([
  "app.name", "app.shortName", "pf.port", "import.ex.plain", "import.ex.plainAuth", "import.ex.authPlain",
  "import.ex.link", "import.password",
]);
// Example values typed into a proxy line: plain ASCII in every language.
const ASCII_VALUES = new Set(["import.password", "import.ex.plain", "import.ex.plainAuth", "import.ex.authPlain"]);
// Words spelt as in English that are that language's own word for the same thing.
const SHARED_WORDS = {
  ca: ["Proxies", "Mode: …", "{count} {count|proxy|proxies}", "Errors", "Proxy", "Mode", "Notes"],
  cs: ["Import", "Server", "Proxy"],
  da: ["Download", "Upload", "Server", "Note", "Type", "App", "Proxy", "Status", "Version {version}"],
  de: ["Import", "Download", "Upload", "Server", "Name", "App", "Domain", "Proxy", "Updates", "Version {version}"],
  es: ["Proxies", "{count} {count|proxy|proxies}", "Proxy"],
  et: ["Import", "Server"],
  fil: ["Home", "Import", "Password", "Mode: …", "Download", "Upload", "Server", "App", "Domain", "Proxy", "Mode"],
  fr: ["Actions", "Pages", "Note", "Type", "Proxy", "Direct", "Mode", "Version {version}"],
  hr: ["Proxy"],
  hu: ["Import", "Proxy"],
  id: ["Mode: …", "Server", "Domain", "Proxy", "Mode"],
  it: ["Home", "Password", "Download", "Upload", "Server", "App", "Proxy"],
  ms: ["Import", "Domain"],
  nl: ["Download", "Upload", "Server", "Type", "App", "Proxy", "Direct", "Updates", "Later"],
  no: ["Server", "Type", "App", "Proxy"],
  pl: ["Import", "Proxy"],
  pt_BR: ["Proxies", "Download", "Upload", "{count} {count|proxy|proxies}", "Proxy"],
  pt_PT: ["Proxies", "{count} {count|proxy|proxies}", "Proxy"],
  ro: ["Import", "Server", "Proxy", "Direct"],
  sk: ["Import", "Server", "Proxy"],
  sv: ["Server", "App", "Proxy", "Version {version}"],
  tr: ["Proxy"],
};
const lettersOf = (text) =>
  text.replace(/\{[A-Za-z0-9_]+\}/g, "").replace(/\{[A-Za-z0-9_]+\|/g, "|").replace(/[a-z]+:\/\/\S*/gi, "").replace(TECHNICAL, "");

function scriptProblem(locale, text) {
  const letters = [...lettersOf(text)].filter((c) => /\p{L}/u.test(c));
  const own = scriptOf(locale);
  const foreign = letters.filter((c) => !own.test(c) && !(SCRIPTS[locale] && /\p{Script=Latin}/u.test(c)));
  if (foreign.length) return `letters outside its script: ${[...new Set(foreign)].join("")}`;
  if (SCRIPTS[locale] && letters.length && !letters.some((c) => own.test(c))) return "no letter in its script";
  const mixed = lettersOf(text)
    .split(/[^\p{L}\p{M}]+/u)
    .find((word) => /\p{Script=Latin}/u.test(word) && [...word].some((c) => /\p{L}/u.test(c) && own.test(c) && !/\p{Script=Latin}/u.test(c)));
  if (SCRIPTS[locale] && mixed) return `a word mixing Latin letters into its script: ${mixed}`;
  return "";
}

export function pluralNames(text) {
  return [...text.matchAll(/\{([A-Za-z0-9_]+)\|/g)].map((m) => m[1]);
}

export function names(text) {
  const placeholders = [...text.replace(/\{[A-Za-z0-9_]+\|[^|}]*\|[^}]*\}/g, "").matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]);
  return [...new Set(placeholders)].sort().join(",");
}

/** The problems of one text of `locale` under `key`, given the English text of that key. */
export function textProblems(locale, key, text, english) {
  const problems = [];
  if (text.trim() === "") problems.push(`${key} is empty`);
  if (names(text) !== names(english)) problems.push(`${key} has placeholders {${names(text)}}, English has {${names(english)}}`);
  const known = new Set([...names(english).split(","), ...pluralNames(english)]);
  for (const p of pluralNames(text)) if (!known.has(p)) problems.push(`${key} has a plural on {${p}}, which English does not use`);
  if (/\{[A-Za-z0-9_]+\|[^|}]*\}/.test(text)) problems.push(`${key} has a plural with one form`);
  if (locale !== "vi" && /\{[A-Za-z0-9_]+\|[^|}]*\|[^|}]*\|/.test(text)) problems.push(`${key} has more than two plural forms`);
  const wrongScript = ASCII_VALUES.has(key) ? "" : scriptProblem(locale, text);
  if (wrongScript) problems.push(`${key} has ${wrongScript}: ${JSON.stringify(text)}`);
  const shared = SAME_AS_ENGLISH.has(key) || SHARED_WORDS[locale]?.includes(text);
  if (locale !== "vi" && text === english && !shared && /\p{L}/u.test(lettersOf(text)))
    problems.push(`${key} equals the English text ${JSON.stringify(text)}`);
  return problems;
}

// The reader of a dictionary module: its `"key": "text"` entries in either quote a formatter may write (one holding a
// straight " comes out single-quoted), with every escape decoded. A text that is not one plain string literal (a
// template, a sum) is an error rather than a missing key.
const ESCAPES = { n: "\n", t: "\t", r: "\r", b: "\b", f: "\f", v: "\v" };

function unescape(body) {
  return body.replace(/\\(u\{[0-9A-Fa-f]+\}|u[0-9A-Fa-f]{4}|x[0-9A-Fa-f]{2}|0(?![0-9])|\r\n|[^])/g, (_, e) => {
    if (/^[ux]./.test(e)) return String.fromCodePoint(parseInt(e.replace(/^[ux]\{?|\}$/g, ""), 16));
    if (e === "0") return "\0";
    if (/^(\r\n|[\n\r\u2028\u2029])$/.test(e)) return "";
    if (/[0-9ux]/.test(e)) throw new Error(`bad escape \\${e}`);
    return ESCAPES[e] ?? e;
  });
}

// Strings (either quote), templates, comments skipped, words, and single punctuation characters.
const TOKEN =
  /\s+|\/\/[^\n]*|\/\*[^]*?\*\/|"((?:[^"\\\n\r]|\\(?:\r\n|[^]))*)"|'((?:[^'\\\n\r]|\\(?:\r\n|[^]))*)'|`(?:[^`\\]|\\[^])*`|[\w$]+|[^]/gy;

function tokens(source) {
  const found = [];
  for (const m of source.matchAll(TOKEN)) {
    if (/^(\s|\/\/|\/\*)/.test(m[0])) continue;
    if (/^["']$/.test(m[0])) throw new Error(`a string left open: ${JSON.stringify(source.slice(m.index, m.index + 40))}`);
    const body = m[1] ?? m[2];
    found.push(body === undefined ? { text: m[0] } : { text: m[0], value: unescape(body) });
  }
  return found;
}

/** The entries of a dictionary module, key to text, in file order. */
export function readDictionary(source) {
  const t = tokens(source);
  const entries = new Map();
  for (let i = 0; i + 1 < t.length; i++) {
    if (t[i].value === undefined || t[i + 1].text !== ":") continue;
    const key = t[i].value;
    if (t[i + 2]?.value === undefined || ![",", "}"].includes(t[i + 3]?.text))
      throw new Error(`${key}: its text is not one plain string`);
    if (entries.has(key)) throw new Error(`${key} twice`);
    entries.set(key, t[i + 2].value);
  }
  return entries;
}
